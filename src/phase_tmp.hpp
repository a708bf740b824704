/*
 * Times a scope: a PhaseTimer records the steady clock on construction and, on destruction, prints
 * its name, the elapsed microseconds and a thread-id hash modulo 4096 to stderr.
 */
#pragma once
#include <chrono>
#include <cstdio>
#include <thread>
#include <functional>
namespace kesto { struct PhaseTimer { const char* name; std::chrono::steady_clock::time_point t0;
  explicit PhaseTimer(const char* n) : name(n), t0(std::chrono::steady_clock::now()) {}
  PhaseTimer(const PhaseTimer&) = delete;
  // The span ends wherever the timer leaves scope, including early returns.
  ~PhaseTimer(){ auto us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now()-t0).count(); std::fprintf(stderr, "%-28s %8.0f us  thr %zx\n", name, us, std::hash<std::thread::id>{}(std::this_thread::get_id()) % 4096); } }; }
