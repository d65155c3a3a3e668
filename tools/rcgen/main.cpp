// updater-rcgen OUT-DIR IMAGE-DIR: writes the Windows program's resource script (Updater.rc) with
// its icon (Updater.ico) and manifest (Updater.manifest), all made from the data in res/ so that
// the texts, numbers and pixels are kept in one place. The dialogs are not in the script: the
// Win32 host builds them in memory from res/DialogTemplates.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/rcgen/IconFile.h"
#include "res/ProgramVersion.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "device/FlashMap.h"

namespace fs = std::filesystem;

namespace {

// A string literal for the resource compiler: quotes doubled, backslashes and control
// characters escaped.
std::string RcString(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned, so that bytes from 0x80 up reach the octal branch with their true value
  // instead of a negative one.
  for (unsigned char c : text) {
    if (c == '"') {
      out += "\"\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      // Three digits each time, so that a digit following in the text is not taken into the
      // escape: byte 0xE9 becomes \351. The buffer has room for the backslash, three digits and
      // the terminator.
      char szOctal[8];
      std::snprintf(szOctal, sizeof szOctal, "\\%03o", c);
      out += szOctal;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A path inside a resource script: forward slashes, quoted.
std::string RcPath(const fs::path& path) { return RcString(fs::absolute(path).generic_string()); }

// The version must have four parts, as main passes it. The version and the caption go in without
// XML escaping, so they must be free of characters such as & and <. The dependency on version 6 of
// the common controls gives the program themed controls, and asInvoker starts it without asking
// for elevation.
std::string Manifest(const std::string& version) {
  std::ostringstream m;
  // The XML declaration has to be the very first text of the file, so nothing, not even a line
  // break, may stand before it in the raw string.
  m << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Updater" version=")"
    << version << R"(" processorArchitecture="amd64"/>
  <description>)"
    << LoadString(IDS_APP_CAPTION) << R"(</description>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
                        processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level="asInvoker" uiAccess="false"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
  <application xmlns="urn:schemas-microsoft-com:asm.v3">
    <windowsSettings>
      <dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>
    </windowsSettings>
  </application>
</assembly>
)";
  return m.str();
}

// Binary mode keeps line ends as they are in the text on every host. A file that cannot be opened
// leaves the stream failed, which gives false.
bool WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: updater-rcgen OUT-DIR IMAGE-DIR\n";
    return 2;
  }
  const fs::path outDir = argv[1];
  // Used only to write paths into the script. The images are not opened here, so an absent one
  // comes to light when the resource compiler runs.
  const fs::path imageDir = argv[2];
  // Comes before any writing, because opening a stream creates the file but not its folder.
  fs::create_directories(outDir);

  // The program's own version (project() in the top CMakeLists.txt), "major.minor.patch", as the
  // four numbers of a Windows version.
  int nMajor = 0, nMinor = 0, nPatch = 0;
  // sscanf returns how many numbers it read, so "1.2" gives 2 and is refused. Text after the third
  // number is ignored.
  if (std::sscanf(PROGRAM_VERSION, "%d.%d.%d", &nMajor, &nMinor, &nPatch) != 3) {
    std::cerr << "updater-rcgen: the program version '" << PROGRAM_VERSION << "' is not major.minor.patch\n";
    return 1;
  }
  const std::string version = std::to_string(nMajor) + "." + std::to_string(nMinor) + "." + std::to_string(nPatch) +
                              ".0";
  const std::string versionCommas = std::to_string(nMajor) + "," + std::to_string(nMinor) + "," +
                                    std::to_string(nPatch) + ",0";

  const auto icon = MakeIconFile();
  {
    // The inner block closes the icon file before the next step.
    std::ofstream file(outDir / "Updater.ico", std::ios::binary);
    file.write(reinterpret_cast<const char*>(icon.data()), static_cast<std::streamsize>(icon.size()));
    if (!file) {
      std::cerr << "updater-rcgen: cannot write " << (outDir / "Updater.ico") << "\n";
      return 1;
    }
  }
  if (!WriteFile(outDir / "Updater.manifest", Manifest(version))) {
    std::cerr << "updater-rcgen: cannot write the manifest\n";
    return 1;
  }

  // The script is gathered in memory and written last, after the icon and manifest it refers to.
  std::ostringstream rc;
  rc << "// Made by updater-rcgen from res/ at build time; not to be edited.\n"
     << "LANGUAGE 0x09, 0x01  // English (United States)\n\n"
     << IDR_MAINFRAME << " ICON " << RcPath(outDir / "Updater.ico") << "\n\n"
     << "STRINGTABLE\nBEGIN\n";
  // Both ends of the range are included. The ids go in as plain numbers, so the script needs no
  // header to define them.
  for (int nId = STRING_TABLE_FIRST; nId <= STRING_TABLE_LAST; ++nId)
    rc << "  " << nId << ", " << RcString(LoadString(nId)) << "\n";
  rc << "END\n\n";
  // The name pattern must match the one updater-imagegen uses for its folder: id 142 refers to
  // 142.bin.
  for (const ImageInfo& info : g_CarriedImages)
    rc << info.nResourceId << " BIN " << RcPath(imageDir / (std::to_string(info.nResourceId) + ".bin")) << "\n";
  // Resource type 24 with id 1 is where Windows looks for a program's manifest. In the version
  // block, the name 040904B0 joins the language 0x0409 and the code page 0x04B0, which is 1200;
  // the Translation value at the end must carry the same pair, or readers of the version strings
  // look under the wrong block.
  rc << "\n1 24 " << RcPath(outDir / "Updater.manifest") << "  // RT_MANIFEST\n\n"
     << "1 VERSIONINFO\n"
     << "FILEVERSION " << versionCommas << "\n"
     << "PRODUCTVERSION " << versionCommas << "\n"
     << "FILEFLAGSMASK 0x3F\nFILEFLAGS 0x0\nFILEOS 0x40004\nFILETYPE 0x1\nFILESUBTYPE 0x0\n"
     << "BEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"040904B0\"\n    BEGIN\n"
     << "      VALUE \"FileDescription\", " << RcString(LoadString(IDS_APP_CAPTION)) << "\n"
     << "      VALUE \"FileVersion\", " << RcString(version) << "\n"
     << "      VALUE \"InternalName\", " << RcString(REFUSAL_CAPTION) << "\n"
     << "      VALUE \"OriginalFilename\", " << RcString(std::string(REFUSAL_CAPTION) + ".exe") << "\n"
     << "      VALUE \"ProductName\", " << RcString(INSTANCE_NAME_FIRST) << "\n"
     << "      VALUE \"ProductVersion\", " << RcString(version) << "\n"
     << "    END\n  END\n  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x409, 1200\n  END\nEND\n";
  if (!WriteFile(outDir / "Updater.rc", rc.str())) {
    std::cerr << "updater-rcgen: cannot write the resource script\n";
    return 1;
  }
  return 0;
}
