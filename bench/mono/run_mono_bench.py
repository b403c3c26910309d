#!/usr/bin/env python3
# run_mono_bench.py - the managed call benchmark side by side: plain, empty enter/leave
# callbacks, the runtime's log profiler in call mode, and kel in CPU profile modes 2 and 0.
# Usage: run_mono_bench.py <build dir> [rounds]
import os, statistics, subprocess, sys

build = sys.argv[1] if len(sys.argv) > 1 else "build/linux"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
bench = os.path.join(build, "bench/mono/mono_call_bench")
exe = os.path.join(build, "mono_fixtures/CallBench.exe")
log_output = "/tmp/kel_call_bench.mlpd"

def host(config):
    return float(subprocess.run([bench, config, exe], check=True, capture_output=True, text=True).stdout)

def mono(profile):
    args = ["mono"] + ([profile] if profile else []) + [exe]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    if os.path.exists(log_output):
        os.remove(log_output)
    return int(out.split()[-1]) / 100.0

configs = {
    "plain": lambda: host("plain"),
    "empty callbacks": lambda: host("empty"),
    "kel mode 2": lambda: host("kel2"),
    "kel mode 0": lambda: host("kel0"),
    "mono plain": lambda: mono(None),
    "mono log:calls": lambda: mono("--profile=log:calls,output=" + log_output),
}
samples = {name: [] for name in configs}
for _ in range(rounds):  # interleaved, so drifts of the machine hit every configuration alike
    for name, run in configs.items():
        samples[name].append(run())
median = {name: statistics.median(values) for name, values in samples.items()}
clock = float(subprocess.run([bench, "clock"], check=True, capture_output=True, text=True).stdout)

print("median ns per call over %d rounds" % rounds)
for name in configs:
    print("  %-16s %8.2f" % (name, median[name]))
added = {name: median[name] - median["plain"] for name in ("empty callbacks", "kel mode 2", "kel mode 0")}
added["log profiler"] = median["mono log:calls"] - median["mono plain"]
print("ns added per call")
for name, value in added.items():
    print("  %-16s %8.2f" % (name, value))
budget = added["empty callbacks"] + 1.2 * 4 * clock
print("one counter read            %6.2f ns" % clock)
print("kel mode 2 / log profiler   %6.3f  (goal <= 0.4)" % (added["kel mode 2"] / added["log profiler"]))
print("kel mode 2 / (floor + 4.8 reads) %6.3f  (goal <= 1.0; budget %.1f ns)" % (added["kel mode 2"] / budget, budget))
