// The page's forms: the device name and joining Wi-Fi. Each shows the device's own answer.
async function send(method, path, body) {
  const reply = await fetch(path, {
    method,
    headers: { "X-API-Sem-Ver": "22.0.0", "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  const data = await reply.json().catch(() => ({}));
  return reply.ok ? "done" : (data.error || reply.statusText);
}

async function loadName() {
  try {
    const reply = await fetch("/api/name", { headers: { "X-API-Sem-Ver": "22.0.0" } });
    const data = await reply.json();
    if (reply.ok) document.getElementById("name").value = data.name;
    else document.getElementById("name-result").textContent = data.error || reply.statusText;
  } catch (e) {
    document.getElementById("name-result").textContent = "no answer";
  }
}

document.getElementById("name-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const result = document.getElementById("name-result");
  result.textContent = "…";
  result.textContent = await send("POST", "/api/name", { name: document.getElementById("name").value })
    .catch(() => "no answer");
});

document.getElementById("wifi-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const result = document.getElementById("wifi-result");
  result.textContent = "…";
  result.textContent = await send("POST", "/api/wifi/connect", {
    ssid: document.getElementById("wifi-ssid").value,
    password: document.getElementById("wifi-password").value,
    security: document.getElementById("wifi-security").value,
    ip_config: { ip_method: "dhcp" },
  }).catch(() => "no answer");
});

loadName();
