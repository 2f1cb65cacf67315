// PDB: protein structure files and residue names.
#pragma once

#include <string>

class PDB {
public:
    static std::string getOneAAName(const std::string& name);
    static std::string getThreeAAName(char code);
};
