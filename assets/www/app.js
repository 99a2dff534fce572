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
show("status", "/api/status", (d) => JSON.stringify(d));
show("access", "/api/access", (d) => d.mode + (d.mode === "key" ? (d.key_valid ? " (key set)" : " (no valid key)") : ""));
