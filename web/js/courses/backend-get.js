// One GET of the backend for the ranking and the statistics, through `http_request` with the
// sign-in token. Answers { ok: true, data } for status 200 with a JSON object, { failed: true }
// for any other status (a 401 included: nothing here ends the sign-in) and { offline: true }
// when no reply came or its body could not be read.

export async function backendGet({ invoke, serverUrl, token }, path) {
  let reply;
  try {
    reply = await invoke('http_request', {
      url: `${serverUrl}${path}`,
      method: 'GET',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: null,
    });
  } catch {
    return { offline: true };
  }
  if (reply?.status !== 200) return { failed: true, status: reply?.status };
  try {
    const data = JSON.parse(reply.body);
    if (data && typeof data === 'object' && !Array.isArray(data)) return { ok: true, data };
  } catch {
    // an unreadable body reads as no reply
  }
  return { offline: true };
}
