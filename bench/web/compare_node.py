#!/usr/bin/env python3
"""qel_web's URL parser against Node's URL, side by side in one run.

Both parse the same two lists: bench/web/typical_https_urls.txt (1,000 https URLs with a host,
a path and a query; make_typical_urls.py writes it from a fixed seed) and the inputs of
tests/data/urltestdata.json that parse, each with its base. (The inputs that fail are left
out: Node's URL throws on them, and the throw would cost more than the parse.) Rounds of the
two alternate; each side's figure is the median of its rounds, in nanoseconds per URL.

  bench/web/compare_node.py [--bench build/release/bench/web/qel_web_bench] [--rounds 5]

Build the benchmark first: cmake --preset release -DQEL_BUILD_BENCH=ON &&
cmake --build --preset release --target qel_web_bench
"""
import argparse
import json
import pathlib
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
TYPICAL = ROOT / "bench/web/typical_https_urls.txt"
WPT = ROOT / "tests/data/urltestdata.json"
NODE_SCRIPT = ROOT / "bench/web/node_url_bench.mjs"
LISTS = ("typical", "wpt")


def qel_round(bench: pathlib.Path) -> dict:
    output = subprocess.run(
        [str(bench), "--benchmark_filter=BM_ParseUrlList", "--benchmark_format=json",
         "--benchmark_min_time=0.5"],
        check=True, capture_output=True, text=True, timeout=120).stdout
    figures = {}
    for run in json.loads(output)["benchmarks"]:
        name = run["name"].split("/", 1)[1]
        figures[name] = run["ns_per_url"] * 1e9
    return figures


def node_round() -> dict:
    output = subprocess.run(["node", str(NODE_SCRIPT), str(TYPICAL), str(WPT)],
                            check=True, capture_output=True, text=True, timeout=120).stdout
    return json.loads(output)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", type=pathlib.Path,
                        default=ROOT / "build/release/bench/web/qel_web_bench")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    if not args.bench.exists():
        print(f"no benchmark at {args.bench}: build the release preset with "
              "-DQEL_BUILD_BENCH=ON", file=sys.stderr)
        return 1
    node_version = subprocess.run(["node", "--version"], check=True, capture_output=True,
                                  text=True).stdout.strip()
    qel = {name: [] for name in LISTS}
    node = {name: [] for name in LISTS}
    for _ in range(args.rounds):
        for name, value in qel_round(args.bench).items():
            qel[name].append(value)
        for name, value in node_round().items():
            node[name].append(value)
    wpt_count = sum(1 for entry in json.loads(WPT.read_text())
                    if isinstance(entry, dict) and not entry.get("failure"))
    counts = {"typical": sum(1 for line in TYPICAL.read_text().splitlines() if line),
              "wpt": wpt_count}
    print(f"{args.rounds} alternating rounds; medians in ns per URL; Node {node_version}")
    print(f"{'list':<10}{'URLs':>6}{'qel_web':>10}{'Node URL':>10}{'qel/Node':>10}")
    for name in LISTS:
        q = statistics.median(qel[name])
        n = statistics.median(node[name])
        print(f"{name:<10}{counts[name]:>6}{q:>10.0f}{n:>10.0f}{q / n:>10.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
