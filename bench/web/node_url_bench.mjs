// Node's URL over the lists that BM_ParseUrlList parses: node node_url_bench.mjs TYPICAL WPT
// prints {"typical": ns_per_url, "wpt": ns_per_url}, each the median of the timed rounds.
import { readFileSync } from "node:fs";

function typicalList(path) {
  return readFileSync(path, "utf8").split("\n").filter((line) => line !== "")
    .map((input) => [input, undefined]);
}

function wptList(path) {
  return JSON.parse(readFileSync(path, "utf8"))
    .filter((entry) => typeof entry === "object" && !entry.failure)
    .map((entry) => [entry.input, entry.base === null ? undefined : entry.base]);
}

function nsPerUrl(list) {
  let hrefBytes = 0;
  const round = () => {
    const start = process.hrtime.bigint();
    for (const [input, base] of list) hrefBytes += new URL(input, base).href.length;
    return Number(process.hrtime.bigint() - start) / list.length;
  };
  // Rounds until about half a second has gone by, the first tenth of them warming up.
  const times = [];
  const deadline = Date.now() + 500;
  while (Date.now() < deadline || times.length < 20) times.push(round());
  const timed = times.slice(Math.floor(times.length / 10)).sort((a, b) => a - b);
  if (hrefBytes === 0) throw new Error("nothing parsed");
  return timed[Math.floor(timed.length / 2)];
}

const [typicalPath, wptPath] = process.argv.slice(2);
console.log(JSON.stringify({ typical: nsPerUrl(typicalList(typicalPath)), wpt: nsPerUrl(wptList(wptPath)) }));
