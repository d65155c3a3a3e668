// updater-imagegen: writes the placeholder firmware images, or checks a folder of real ones.
//   updater-imagegen generate <folder>
//   updater-imagegen check <folder>
//   updater-imagegen digest <folder> <source>   the digest table of the images in folder
// Exit status 0 when done / all images are right; 1 with a message per fault; 2 on wrong usage.
#include <iostream>
#include <string>

#include "tools/imagegen/ImageFolder.h"

int main(int argc, char** argv) {
  const std::string command = argc >= 3 ? argv[1] : "";
  if (command == "digest" && argc == 4) {
    const std::string error = WriteImageDigests(argv[2], argv[3]);
    if (error.empty()) return 0;
    std::cerr << "updater-imagegen: " << error << "\n";
    return 1;
  }
  if (argc != 3) {
    std::cerr << "usage: updater-imagegen generate|check <folder> | digest <folder> <source>\n";
    return 2;
  }
  if (command == "generate") {
    const std::string error = WriteImageFolder(argv[2]);
    if (error.empty()) return 0;
    std::cerr << "updater-imagegen: " << error << "\n";
    return 1;
  }
  if (command == "check") {
    const auto faults = CheckImageFolder(argv[2]);
    for (const std::string& fault : faults) std::cerr << "updater-imagegen: " << fault << "\n";
    return faults.empty() ? 0 : 1;
  }
  std::cerr << "usage: updater-imagegen generate <folder>\n"
               "       updater-imagegen check <folder>\n";
  return 2;
}
