#pragma once
// What the shared tests expect where the answer is the host's own: each platform's
// host_expectations_*_test.cpp sets them.

namespace pelira::testing {

// The program that shows a text file.
extern const char kHostTextEditor[];
// The system's error text for opening a directory as a file to write.
extern const char kOpenDirectoryForWritingError[];

}  // namespace pelira::testing
