// Three-letter residue names to the one-letter residue code and back.
#include <map>

#include "structure/PDB.h"

// The lookup is exact and case-sensitive: "cys" gives "c" for a cysteine that loadText marked as
// disulfide-bonded, "HIS+", "LYS+" and "ARG+" fold into their plain codes, and any other name,
// such as "ala", gives "X".
std::string PDB::getOneAAName(const std::string& name) {
    static const std::map<std::string, std::string> codes = {
        {"ALA", "A"}, {"CYS", "C"}, {"cys", "c"},  {"ASP", "D"},  {"GLU", "E"},
        {"PHE", "F"}, {"GLY", "G"}, {"HIS", "H"},  {"HIS+", "H"}, {"his", "h"},
        {"ILE", "I"}, {"LYS", "K"}, {"LYS+", "K"}, {"LEU", "L"},  {"MET", "M"},
        {"ASN", "N"}, {"PRO", "P"}, {"GLN", "Q"},  {"ARG", "R"},  {"ARG+", "R"},
        {"SER", "S"}, {"THR", "T"}, {"VAL", "V"},  {"TRP", "W"},  {"TYR", "Y"}};
    auto it = codes.find(name);
    return it == codes.end() ? std::string("X") : it->second;
}

// Of the lower-case codes only 'c' is known, so "his" maps to 'h' and then to "XXX", while 'X'
// from an unknown name likewise gives "XXX".
std::string PDB::getThreeAAName(char code) {
    static const std::map<char, std::string> names = {
        {'A', "ALA"}, {'C', "CYS"}, {'D', "ASP"}, {'E', "GLU"}, {'F', "PHE"}, {'G', "GLY"},
        {'H', "HIS"}, {'I', "ILE"}, {'K', "LYS"}, {'L', "LEU"}, {'M', "MET"}, {'N', "ASN"},
        {'P', "PRO"}, {'Q', "GLN"}, {'R', "ARG"}, {'S', "SER"}, {'T', "THR"}, {'V', "VAL"},
        {'W', "TRP"}, {'Y', "TYR"}, {'c', "cys"}};
    auto it = names.find(code);
    return it == names.end() ? std::string("XXX") : it->second;
}
