// The timer's Start and Stop: each hands the device a new snapshot of the timer (a simple
// countdown, or not started), stamped after the device's own last one so the device takes it.
// The timer's line reads the device's snapshot every two seconds (and from the state stream
// when the stream carries the timer).
const API_HEADERS = { "X-API-Sem-Ver": "22.0.0" };

function cardId() {
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return hex.slice(0, 8) + "-" + hex.slice(8, 12) + "-" + hex.slice(12, 16) + "-" + hex.slice(16, 20) + "-" + hex.slice(20);
}

async function currentSnapshot() {
  const reply = await fetch("/api/zolt/snapshot", { headers: API_HEADERS });
  if (!reply.ok) throw new Error((await reply.json().catch(() => ({}))).error || reply.statusText);
  return reply.json();
}

async function putSnapshot(inner) {
  const last = await currentSnapshot();
  const settings = (last.snapshot && last.snapshot.zolt_bar_settings) ||
    { theme: "zolt", show_work_phase_only: false, trigger_smart_home: false };
  inner.zolt_bar_settings = settings;
  const stamp = Math.max(deviceNow(), (last.snapshot_timestamp_ms || 0) + 1);
  const reply = await fetch("/api/zolt/snapshot", {
    method: "PUT",
    headers: Object.assign({ "Content-Type": "application/json" }, API_HEADERS),
    body: JSON.stringify({ snapshot: inner, snapshot_timestamp_ms: stamp }),
  });
  const data = await reply.json().catch(() => ({}));
  return reply.ok ? "done" : (data.error || reply.statusText);
}

async function timerAction(inner) {
  const result = document.getElementById("timer-result");
  result.textContent = "…";
  result.textContent = await putSnapshot(inner).catch((e) => e.message || "no answer");
  // The device takes a snapshot on its own time: read it back shortly.
  setTimeout(refreshTimer, 300);
}

document.getElementById("timer-start").addEventListener("click", () => {
  const minutes = Number(document.getElementById("timer-minutes").value);
  if (!(minutes >= 1 && minutes <= 1440)) {
    document.getElementById("timer-result").textContent = "1 to 1440 minutes";
    return;
  }
  timerAction({ type: "SIMPLE", card_id: cardId(), is_paused: false, time_left_ms: Math.round(minutes * 60000) });
});

document.getElementById("timer-stop").addEventListener("click", () => timerAction({ type: "NOT_STARTED" }));

function refreshTimer() {
  currentSnapshot().then(showTimer).catch(() => {});
}

refreshTimer();
setInterval(refreshTimer, 2000);
