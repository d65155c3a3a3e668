// Reads a report to support as a program would: the first line, the "key: value" lines of each
// "[section]", and the trace's own lines after its two keys. Shared by the report's tests.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

struct ReadReport {
  std::string firstLine;
  std::map<std::pair<std::string, std::string>, std::string> values;  // (section, key) -> value
  std::vector<std::string> sections;                                  // in order
  std::vector<std::string> traceLines;
  std::vector<std::string> unreadable;  // lines of no known form (none in a good report)

  bool Has(const std::string& section, const std::string& key) const { return values.count({section, key}) > 0; }
  std::string Value(const std::string& section, const std::string& key) const {
    const auto it = values.find({section, key});
    return it == values.end() ? std::string("<missing>") : it->second;
  }
};

inline ReadReport ReadSupportReport(const std::string& text) {
  ReadReport report;
  std::istringstream in(text);
  std::string line, section;
  std::getline(in, report.firstLine);
  int nTraceKeys = 0;
  while (std::getline(in, line)) {
    if (line.empty() && section != "trace") continue;
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      report.sections.push_back(section);
      continue;
    }
    if (section == "trace" && nTraceKeys == 2) {
      report.traceLines.push_back(line);
      continue;
    }
    const auto colon = line.find(": ");
    if (colon == std::string::npos) {
      report.unreadable.push_back(line);
      continue;
    }
    if (section == "trace") ++nTraceKeys;
    report.values[{section, line.substr(0, colon)}] = line.substr(colon + 2);
  }
  return report;
}
