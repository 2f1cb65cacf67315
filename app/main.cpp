// nert: predicts local protein structure from backbone chemical shifts.
#include <ctime>
#include <iostream>

#include "base/Run.h"
#include "files/Files.h"
#include "files/Process.h"
#include "orven/ORVEN.h"

int main(int argc, char** argv) {
    nert::guardProcess();
    // The application object lives for the whole run and is left to the
    // operating system at the end: freeing its million table cells one by one
    // would only delay the exit.
    static ORVEN& orven = *new ORVEN;
    orven.printInfo();
    if (argc == 1) orven.printSyntax();

    OptionMap options = orven.parseCommandLine(argc, argv);

    std::clock_t start = std::clock();
    orven.setArgs(options);
    orven.orvenPredict();
    std::clock_t end = std::clock();
    float seconds = static_cast<float>(end - start) / CLOCKS_PER_SEC;
    std::cout << " Running time: " << seconds << " seconds" << std::endl;
    // A table that could not be written was reported and the run went on.
    return nert::consoleStatus(nert::writeFailed() ? nert::kStatusFailure : 0);
}
