// A few WebDriver calls to a running WebKitWebDriver, for the install tests' shell script:
// they drive the installed app as its page sees it. Every call is bounded; the answer is
// printed on standard output, a failure on standard error with exit status 1.
//
//   node webdriver.mjs session <port> <program> [argument…]   prints the session id
//   node webdriver.mjs url     <port> <session> <url>         navigates the window
//   node webdriver.mjs page    <port> <session> <file>        prints the page's address and
//                                                            content type, one a line, and
//                                                            writes its text to <file>
//   node webdriver.mjs invoke  <port> <session> <command> [<JSON arguments>]
//                                                            prints the host's answer as JSON
//   node webdriver.mjs end     <port> <session>               ends the session (and the app)

import fs from 'node:fs';

const k_call_ms = 60_000;

async function call(port, method, path, body) {
  const response = await fetch(`http://127.0.0.1:${port}${path}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(k_call_ms),
  });
  const answer = await response.json();
  if (!response.ok) {
    throw new Error(`${method} ${path}: ${answer.value?.error ?? response.status}: ${answer.value?.message ?? ''}`);
  }
  return answer.value;
}

const execute = (port, session, script, args = []) =>
  call(port, 'POST', `/session/${session}/execute/async`, { script, args });

const commands = {
  async session(port, program, ...args) {
    const created = await call(port, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args } } },
    });
    return created.sessionId;
  },
  async url(port, session, url) {
    await call(port, 'POST', `/session/${session}/url`, { url });
    return '';
  },
  async page(port, session, file) {
    const page = await execute(
      port,
      session,
      `const done = arguments[arguments.length - 1];
       done({ url: location.href, contentType: document.contentType, text: document.body ? document.body.textContent : '' });`,
    );
    fs.writeFileSync(file, page.text);
    return `${page.url}\n${page.contentType}`;
  },
  async invoke(port, session, command, args) {
    const outcome = await execute(
      port,
      session,
      `const [command, args, done] = arguments;
       window.orvex.invoke(command, args).then((value) => done({ value }), (error) => done({ error: String(error.message) }));`,
      [command, args === undefined ? undefined : JSON.parse(args)],
    );
    if ('error' in outcome) throw new Error(`${command}: ${outcome.error}`);
    return JSON.stringify(outcome.value ?? null);
  },
  async end(port, session) {
    await call(port, 'DELETE', `/session/${session}`);
    return '';
  },
};

const [name, ...rest] = process.argv.slice(2);
if (!commands[name] || rest.length < 1) {
  console.error(`usage: node webdriver.mjs ${Object.keys(commands).join('|')} <port> …`);
  process.exit(2);
}
try {
  const answer = await commands[name](...rest);
  if (answer !== '') console.log(answer);
} catch (error) {
  console.error(`webdriver ${name}: ${error.message}`);
  process.exit(1);
}
