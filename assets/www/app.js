// Fills the page from the device's API. A resource the device does not offer shows as such.
async function show(id, path, format) {
  const cell = document.getElementById(id);
  try {
    const reply = await fetch(path, { headers: { "X-API-Sem-Ver": "22.0.0" } });
    if (reply.status === 404) { cell.textContent = "not available on this firmware"; return; }
    if (reply.status === 403) { cell.textContent = "not allowed from here"; return; }
    const data = await reply.json();
    cell.textContent = reply.ok ? format(data) : (data.error || reply.statusText);
  } catch (e) {
    cell.textContent = "no answer";
  }
}

show("version", "/api/version", (d) => d.api_semver ? "API " + d.api_semver : JSON.stringify(d));
// The status as lines of "section.key: value", not as one long line of JSON.
function statusLines(data, prefix) {
  const lines = [];
  for (const [key, value] of Object.entries(data)) {
    const name = prefix ? prefix + "." + key : key;
    if (value !== null && typeof value === "object" && !Array.isArray(value)) lines.push(...statusLines(value, name));
    else lines.push(name + ": " + (Array.isArray(value) ? value.join(", ") : String(value)));
  }
  return lines;
}

show("status", "/api/status", (d) => statusLines(d, "").join("\n"));
show("access", "/api/access", (d) => d.mode + (d.mode === "key" ? (d.key_valid ? " (key set)" : " (no valid key)") : ""));
