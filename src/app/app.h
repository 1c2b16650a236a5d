#pragma once

namespace tarn::app {

// The program's entry: parses the command line, runs the early checks and
// the start-up sequence; returns the process exit status.
int main(int argc, char **argv);

}  // namespace tarn::app
