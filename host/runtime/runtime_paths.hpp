#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace orvex::runtime {

struct RuntimePaths {
  std::filesystem::path bin;        // the runtime program
  std::filesystem::path fixture;    // seed for the runtime's state log
  std::filesystem::path state_dir;  // the runtime's state directory
  std::filesystem::path work_dir;   // its working directory
};

// Resolves the paths once at start-up: QZ_RUNTIME_BIN, QZ_FIXTURE, QZ_WORK_DIR and
// QZ_STATE_DIR when set and not empty, else the program "qz-runtime" (<prefix>/libexec/orvex
// installed, beside the resources in a build tree), the resource "qz-fixture.jsonl", the
// application data directory, and <work_dir>/qz. No file is checked.
std::expected<RuntimePaths, std::string> resolve_runtime_paths();

// "qz-runtime supervisor: bin=… state_dir=… work_dir=…"
std::string describe(const RuntimePaths& paths);

}  // namespace orvex::runtime
