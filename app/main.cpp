// nert: predicts local protein structure from backbone chemical shifts.
#include <algorithm>
#include <ctime>
#include <iostream>

#include "app/ORVEN.h"

int main(int argc, char** argv) {
    // The application object lives for the whole run and is left to the
    // operating system at the end: freeing its million table cells one by one
    // would only delay the exit.
    static ORVEN& orven = *new ORVEN;
    orven.printInfo();
    if (argc == 1) orven.printSyntax();

    std::string command;
    for (int i = 1; i < argc; ++i) command += std::string(" ") + argv[i];

    OptionMap options;
    for (const std::string& piece : GDB::split(" -", command)) {
        size_t blank = piece.find(' ');
        std::string name = blank == std::string::npos ? piece : piece.substr(0, blank);
        std::string raw = blank == std::string::npos ? piece : piece.substr(blank + 1);
        std::string value = GDB::simplifyWhiteSpace(raw);
        const auto& valid = orven.validOptions;
        if (std::find(valid.begin(), valid.end(), name) == valid.end())
            std::cerr << " Invaid arg name -" << name << std::endl;
        if (name == "noclip" || name == "check" || name == "noann") value = "true";
        options[name] = value;
    }

    std::clock_t start = std::clock();
    orven.setArgs(options);
    orven.orvenPredict();
    std::clock_t end = std::clock();
    float seconds = static_cast<float>(end - start) / CLOCKS_PER_SEC;
    std::cout << " Running time: " << seconds << " seconds" << std::endl;
    return 0;
}
