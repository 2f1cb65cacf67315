// Per-residue containers shared by the network engine and the application
// object. Both are keyed by the residue number of the input table.
#pragma once

#include <map>
#include <string>
#include <vector>

// Residue number to a vector of floats (network input and outputs, match lists).
using ResidueMatrix = std::map<int, std::vector<float>>;
// Residue number to atom name to a float (secondary shifts, references, averages).
using ResidueAtomMap = std::map<int, std::map<std::string, float>>;
