// sample_push_bench.cpp - push and pop by name through libkel.so's exports, as a game calls
// them: one name, 1,000 and 100,000 names, and the same with every name copied into one
// reused buffer as marshalled strings arrive; against four reads of kel's counter, and
// against a peer frame profiler's scope enter/leave in the same loop.
#include <sched.h>
#include <time.h>
#include <x86intrin.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_rounds.h"
#include "game_names.h"
#include "kel_library.h"
#include "kel_start.h"

#if KEL_BENCH_PEER
#include <microprofile.h>
#endif

namespace {
// kel's counter: the TSC where the kernel keeps time with it, else CLOCK_MONOTONIC.
bool KelUsesTsc() {
  std::ifstream in("/sys/devices/system/clocksource/clocksource0/current_clocksource");
  std::string name;
  return (in >> name) && name == "tsc";
}

// The peer may open a web server: it runs in a network namespace of its own, reachable from
// nowhere. Without one it is left out.
bool StartPeer() {
#if KEL_BENCH_PEER
  if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    std::printf("peer left out: no network namespace of its own\n");
    return false;
  }
  MicroProfileInit();
  MicroProfileOnThreadCreate("main");
  MicroProfileSetEnableAllGroups(1);
  MicroProfileFlip(nullptr);
  // It must record, or its enter and leave would only test a flag.
  MicroProfileToken token = MicroProfileGetToken("Game", "Probe", 0xff0000, MicroProfileTokenTypeCpu, 0);
  uint64_t tick = MicroProfileEnterInternal(token);
  MicroProfileLeaveInternal(token, tick);
  if (tick == uint64_t(-1)) {
    std::printf("peer left out: it does not record\n");
    return false;
  }
  return true;
#else
  std::printf("peer left out: not installed\n");
  return false;
#endif
}

constexpr int kBatch = 20000, kBatches = 5;  // 100,000 pairs a round
}  // namespace

int main() {
  const bool peer = StartPeer();
  KelLibrary kel(KEL_LIBRARY_PATH);
  auto push = kel.Get<void (*)(const char*)>("KELEnginePushSample");
  auto pop = kel.Get<void (*)()>("KELEnginePopSample");
  auto pushId = kel.Get<void (*)(int32_t)>("KELEnginePushSampleId");
  auto popId = kel.Get<void (*)(int32_t)>("KELEnginePopSampleId");
  if (!StartEngineSampling(kel)) return 2;

  std::vector<std::string> names = GameNames(100000);
  // Names of their own for the rows in random order, which must not reorder the others'.
  std::vector<std::string> scattered = GameNames(100000, "LateUpdate");
  const std::string one = "Game.Systems.Physics.Simulate";
  push("Frame");  // the pairs run below an open sample, as in a game
  for (const auto* list : {&names, &scattered})
    for (const std::string& n : *list) {  // every name and node exists before timing
      push(n.c_str());
      pop();
    }
  volatile uint64_t sink = 0;
  char buffer[256];  // one marshalling buffer, reused for every name
  const bool tsc = KelUsesTsc();

  // One round: kBatches timed batches of kBatch pairs; between batches the peer ends its frame.
  auto round = [&](auto&& pair) {
    double total = 0;
    for (int b = 0; b < kBatches; ++b) {
      double t0 = NowNanos();
      for (int i = 0; i < kBatch; ++i) pair(b * kBatch + i);
      total += NowNanos() - t0;
#if KEL_BENCH_PEER
      if (peer) MicroProfileFlip(nullptr);
#endif
    }
    return total / (kBatch * kBatches);
  };
  auto byName = [&](size_t distinct) {
    return [&, distinct] {
      return round([&](int i) {
        push(names[size_t(i) % distinct].c_str());
        pop();
      });
    };
  };
  // The same names in an order that changes every time: what a remembered order cannot help.
  std::vector<uint32_t> shuffled(kBatch * kBatches);
  uint32_t state = 12345;
  for (uint32_t& k : shuffled) k = (state = state * 1664525u + 1013904223u) >> 8;
  // Each name copied into the one buffer first, as a marshalled string arrives.
  auto byBuffer = [&](size_t distinct, bool shuffle = false) {
    return [&, distinct, shuffle] {
      return round([&](int i) {
        const std::string& n = distinct == 1 ? one
                               : shuffle     ? scattered[shuffled[size_t(i)] % distinct]
                                             : names[size_t(i) % distinct];
        std::memcpy(buffer, n.c_str(), n.size() + 1);
        push(buffer);
        pop();
      });
    };
  };
  std::vector<BenchCase> cases = {
      {"4 reads of kel's counter", [&] {
         return round([&](int) {
           uint64_t a = 0;
           if (tsc) {
             a = __rdtsc() ^ __rdtsc() ^ __rdtsc() ^ __rdtsc();
           } else {
             timespec ts;
             for (int k = 0; k < 4; ++k) {
               clock_gettime(CLOCK_MONOTONIC, &ts);
               a ^= uint64_t(ts.tv_nsec);
             }
           }
           sink = sink + a;
         });
       }, {}},
      {"push+pop, one name", [&] {
         return round([&](int) {
           push(one.c_str());
           pop();
         });
       }, {}},
      {"push+pop, 1,000 names", byName(1000), {}},
      {"push+pop, 100,000 names", byName(100000), {}},
      {"push+pop, one name, reused buffer", byBuffer(1), {}},
      {"push+pop, 1,000 names, reused buffer", byBuffer(1000), {}},
      {"push+pop, 100,000 names, reused buffer", byBuffer(100000), {}},
      {"push+pop, 1,000 names, reused buffer, random order", byBuffer(1000, true), {}},
      {"push+pop, 100,000 names, reused buffer, random order", byBuffer(100000, true), {}},
      {"push+pop by index", [&] {
         return round([&](int) {
           pushId(42);
           popId(42);
         });
       }, {}},
  };
#if KEL_BENCH_PEER
  if (peer) {
    cases.push_back({"peer scope enter/leave", [&] {
                       return round([&](int) { MICROPROFILE_SCOPEI("Game", "Physics.Simulate", 0xff0000); });
                     }, {}});
    cases.push_back({"peer scope by name", [&] {
                       return round([&](int) { MICROPROFILE_SCOPE_CSTR(one.c_str()); });
                     }, {}});
  }
#endif
  RunRounds(cases, 15);
  std::printf("counter: %s\n", tsc ? "TSC" : "CLOCK_MONOTONIC");
  const BenchCase &reads = cases[0], &oneName = cases[1], &oneBuffer = cases[4];
  Goal("push+pop one name / 4 counter reads", RatioMedian(oneName, reads), "<=", 1.1);
  Goal("push+pop 1,000 names / one name", RatioMedian(cases[2], oneName), "<=", 1.3);
  Goal("push+pop 100,000 names / one name", RatioMedian(cases[3], oneName), "<=", 2.0);
  Goal("push+pop 1,000 names / one name, reused buffer", RatioMedian(cases[5], oneBuffer), "<=", 1.3);
  Goal("push+pop 100,000 names / one name, reused buffer", RatioMedian(cases[6], oneBuffer), "<=", 2.0);
  // No goal: a frame's names come in the order of the frame before; these show the cost when not.
  std::printf("ratio push+pop 1,000 names / one name, reused buffer, random order: %.3fx\n",
              RatioMedian(cases[7], oneBuffer));
  std::printf("ratio push+pop 100,000 names / one name, reused buffer, random order: %.3fx\n",
              RatioMedian(cases[8], oneBuffer));
  if (peer) {
    Goal("push+pop one name / peer scope enter+leave", RatioMedian(oneName, cases[10]), "<=", 1.0);
    std::printf("ratio push+pop one name / peer scope by name: %.3fx\n", RatioMedian(oneName, cases[11]));
  }
  return int(sink & 0);
}
