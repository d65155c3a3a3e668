// updater-imagegen: writes the placeholder firmware images, or checks a folder of real ones.
//   updater-imagegen generate <folder>
//   updater-imagegen check <folder>
// Exit status 0 when done / all images are right; 1 with a message per fault; 2 on wrong usage.
#include <iostream>
#include <string>

#include "tools/imagegen/ImageFolder.h"

int main(int argc, char** argv) {
  const std::string command = argc == 3 ? argv[1] : "";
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
