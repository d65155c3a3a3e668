// A folder of firmware images 142.bin..145.bin: written as deterministic placeholders, or checked
// against the lengths and version tags the program expects.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Writes the four placeholder images into folder (created when absent). Returns an empty text on
// success, else what went wrong.
std::string WriteImageFolder(const std::filesystem::path& folder);

// Writes the source of the images' digest table (res/ImageDigests.h) for the images in folder:
// each one's length and CRC-32. Returns an empty text on success, else what went wrong.
std::string WriteImageDigests(const std::filesystem::path& folder, const std::filesystem::path& source);

// Checks every image the program carries: present, exact length, version tag. Returns one message
// per fault, each naming the file; empty when all are right.
std::vector<std::string> CheckImageFolder(const std::filesystem::path& folder);
