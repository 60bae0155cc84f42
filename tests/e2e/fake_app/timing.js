// Times `count` calls of `call`, one after the other, in milliseconds each.
// The page's clock has 1 ms steps: each call starts on a step, and the time
// from its end to the next step is found by counting clock reads, whose rate
// is measured over whole steps first.
async function timeCalls(call, count) {
  const nextStep = () => {
    const from = performance.now();
    let reads = 0;
    let to;
    while ((to = performance.now()) === from) reads++;
    return [to, reads];
  };
  const readsPerMs = [];
  let [edge] = nextStep();
  for (let i = 0; i < 200; i++) {
    const [next, reads] = nextStep();
    readsPerMs.push(reads / (next - edge));
    edge = next;
  }
  readsPerMs.sort((a, b) => a - b);
  const rate = readsPerMs[readsPerMs.length >> 1];
  for (let i = 0; i < 10; i++) await call();  // warm
  const times = [];
  for (let i = 0; i < count; i++) {
    const [start] = nextStep();
    await call();
    const [end, reads] = nextStep();
    times.push(end - start - reads / rate);
  }
  return times;
}
