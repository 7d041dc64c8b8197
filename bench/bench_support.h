// Shared benchmark harness: wall-clock timing of the best of several runs,
// ratio lines against a baseline measured in the same run, and peak memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norvane::bench {

// Seconds of the fastest of `runs` calls of fn.
double BestSeconds(int runs, const std::function<void()>& fn);

// Prints one line: "<name>: ours X s, baseline Y s, ratio R (goal: <goal>)"
// and returns the ratio ours / baseline.
double PrintRatio(const std::string& name, double oursSeconds, double baselineSeconds,
                  const std::string& goal);

// Prints a throughput line: "<name>: N MiB/s".
void PrintThroughput(const std::string& name, uint64_t bytes, double seconds);

// Peak resident memory of this process so far, in bytes (0 when unknown).
uint64_t PeakRssBytes();
// Resets the peak (where the system allows it; returns false otherwise).
bool ResetPeakRss();

// The bytes of every regular file below folder (0 when it cannot be read).
uint64_t TreeBytes(const std::string& folder);
// Bytes as MiB, for printing.
double Mib(uint64_t bytes);

// A fresh, empty scratch folder for the benchmark (removed by the caller).
std::string ScratchFolder(const std::string& name);

// The Shift-JIS form of a UTF-8 path ('/' becomes '\').
std::string Sjis(const std::string& utf8);

struct JobResult {
  uint32_t filesWritten = 0;
  uint32_t logged = 0;
};

// One job over one input file into outputRoot, run on this thread exactly
// as the front ends run it on the extraction thread (pictures as BMP).
// jobs: the threads of the run; 0 takes what the command-line tool takes by
// default, every processor the process may use.
JobResult RunJob(const std::string& input, const std::string& outputRoot, uint32_t jobs = 1);

// One child process run to its end: args[0] found on PATH, stdout and
// stderr into logPath (emptied first).
struct ChildRun {
  bool exitedZero = false;
  bool quiet = false;        // it wrote nothing to stdout or stderr
  double seconds = 0;
  uint64_t peakBytes = 0;    // its resident peak
};
ChildRun RunChild(const std::vector<std::string>& args, const std::string& logPath);

// Environment variable NORVANE_BENCH_QUICK set: smaller inputs, for smoke runs.
bool QuickMode();

}  // namespace norvane::bench
