// Reads that a start-up step makes later, begun as the page's script starts. While the loading
// screen is up, every answer the page waits for lets the engine lay out and paint a frame in
// between; a step that finds its reads already answered goes on at once.

const keyOf = (cmd, args) => `${cmd} ${JSON.stringify(args ?? {})}`;

/**
 * Begins `plan` now: an async function that asks its commands through the `ask` it is given
 * (each ask is `invoke`'s own answer). Answers the `invoke` for the later step: its first call of
 * each command the plan asked, with the same arguments, takes the plan's answer (or its error);
 * every other call, and each one made again, goes to `invoke` itself. A plan that fails part-way
 * leaves the reads it did not make to the step.
 */
export function readAhead(invoke, plan) {
  const asked = new Map();
  const ask = (cmd, args) => {
    const answer = Promise.resolve().then(() => invoke(cmd, args));
    answer.catch(() => { /* the step meets the error when it asks */ });
    const key = keyOf(cmd, args);
    if (!asked.has(key)) asked.set(key, answer);
    return answer;
  };
  const planned = Promise.resolve().then(() => plan(ask)).catch(() => { /* the step reads for itself */ });
  return async (cmd, args) => {
    await planned;
    const key = keyOf(cmd, args);
    const answer = asked.get(key);
    if (answer) {
      asked.delete(key);
      return answer;
    }
    return invoke(cmd, args);
  };
}
