// The page's clock has 1 ms steps: a timed span starts on a step, and the time
// from its end to the next step is found by counting clock reads, whose rate
// is measured over whole steps first.
const clockSteps = (() => {
  const next = () => {
    const from = performance.now();
    let reads = 0;
    let to;
    while ((to = performance.now()) === from) reads++;
    return [to, reads];
  };
  let rate = 0;
  const measure = () => {
    const readsPerMs = [];
    let [edge] = next();
    for (let i = 0; i < 200; i++) {
      const [step, reads] = next();
      readsPerMs.push(reads / (step - edge));
      edge = step;
    }
    readsPerMs.sort((a, b) => a - b);
    rate = readsPerMs[readsPerMs.length >> 1];
  };
  // The time of a span that started on `start` (a step) and ends now.
  const since = (start) => {
    const [end, reads] = next();
    return end - start - reads / rate;
  };
  return {measure, start: () => next()[0], since};
})();

// Times `count` calls of `call`, one after the other, in milliseconds each.
async function timeCalls(call, count, warm = 10) {
  clockSteps.measure();
  for (let i = 0; i < warm; i++) await call();
  const times = [];
  for (let i = 0; i < count; i++) {
    const start = clockSteps.start();
    await call();
    times.push(clockSteps.since(start));
  }
  return times;
}

// Starts `count` calls of `call` at once: {times, total}, each call's time
// from the start to its answer (to the clock's 1 ms step) and the time of all.
async function timeFlight(call, count, warm = 10) {
  clockSteps.measure();
  for (let i = 0; i < warm; i++) await call();
  const times = new Array(count);
  const start = clockSteps.start();
  await Promise.all(Array.from({length: count}, (_, i) =>
    call().then(() => { times[i] = performance.now() - start; })));
  return {times, total: clockSteps.since(start)};
}

// What a page sends: JSON arguments of `size` bytes once serialised, shaped as
// a page's data (objects of numbers, strings and flags), or `size` bytes.
function benchArgs(kind, size) {
  if (kind === 'bytes') {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 7) & 255;
    return bytes;
  }
  const items = [];
  let length = JSON.stringify({items: [], pad: ''}).length;
  for (let i = 0; ; i++) {
    const item = {id: i, name: 'item ' + i, text: 'Lorem ipsum dolor sit amet, ' + i, done: i % 2 === 0};
    const more = JSON.stringify(item).length + (items.length > 0 ? 1 : 0);
    if (length + more > size) break;
    items.push(item);
    length += more;
  }
  return {items, pad: 'x'.repeat(size - length)};
}

// The calls a bench run asks for in its query (kind=json|bytes, size, count,
// flight=1 for all at once, warm: calls before the timed ones), through
// `invoke(command, args)`: {times, total}.
async function benchCalls(invoke, query) {
  const params = new URLSearchParams(query);
  const args = benchArgs(params.get('kind') || 'json', Number(params.get('size') || 100));
  const count = Number(params.get('count') || 1000);
  const warm = Number(params.get('warm') || 10);
  const call = () => invoke('plugin:qel-app|permission_status', args);
  if (params.get('flight') === '1') return timeFlight(call, count, warm);
  const times = await timeCalls(call, count, warm);
  return {times, total: times.reduce((a, b) => a + b, 0)};
}
