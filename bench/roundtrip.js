// Times `calls` sequential bridge calls in the page, after `warmup` untimed ones.
// `invoke` is the call to time, a function returning a promise. Used by bridge_roundtrip.py
// (the app's window.orvex.invoke) and by bench_bare_window --bridge-floor (a bare reply
// handler), so both are timed the same way.
//
// WebKit may round performance.now() (WebKitGTK: to 1 ms). With a clock coarser than 10 µs,
// single calls cannot be timed, so calls are timed in batches of 25: each batch starts on a
// clock edge, so its start reading is exact; its end reading is rounded down by up to one
// step, which half a step corrects on average. Each batch's time per call is one sample.
async function measureRoundTrip(invoke, calls, warmup) {
  let step = Infinity;
  for (let i = 0; i < 50; i++) {
    const a = performance.now();
    let b = performance.now();
    while (b === a) b = performance.now();
    step = Math.min(step, b - a);
  }
  for (let i = 0; i < warmup; i++) await invoke();
  const check = await invoke();
  const batch = step > 0.01 ? 25 : 1;
  const samples = [];
  let total = 0;
  for (let n = 0; n < calls; n += batch) {
    const edge = performance.now();
    let t0 = performance.now();
    while (t0 === edge) t0 = performance.now();
    for (let j = 0; j < batch; j++) await invoke();
    const elapsed = performance.now() - t0 + (batch > 1 ? step / 2 : 0);
    total += elapsed;
    samples.push(elapsed / batch);
  }
  return { step, batch, samples, total, check };
}
