#pragma once
// The user's profile (mail, state, logs) is readable by its owner alone: folders 0700,
// files 0600. Every create here passes that mode explicitly, so a permissive umask
// never widens it, and an existing file or folder is tightened to it.
#include <filesystem>

#include "result.hpp"

namespace orvex::files {

// Creates `dir` 0700 (its missing parents too: each one we create is 0700), or tightens it
// to 0700 when it exists. Fails when `dir` is something other than a folder.
Result<void> make_private_dir(const std::filesystem::path& dir);

// Opens `path` with `flags` plus O_CREAT and O_CLOEXEC, creating it 0600 and tightening
// an existing file to 0600. Answers the descriptor, which the caller closes.
Result<int> open_private_file(const std::filesystem::path& path, int flags);

// Creates `path` 0600 when missing (tightens it otherwise) and closes it again: for
// libraries that open their files themselves with a wider default mode.
Result<void> touch_private_file(const std::filesystem::path& path);

// Tightens a profile folder made before these modes: `dir` and every folder below it to
// 0700, every other entry to at most 0600 (group and other bits cleared). Symbolic links
// are neither followed nor changed. A missing `dir` is not an error.
Result<void> tighten_tree(const std::filesystem::path& dir);

}  // namespace orvex::files
