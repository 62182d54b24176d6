#!/usr/bin/env node
// Stands in for the user's default web browser during the sign-in test: the app opens the
// authorize URL with it, and it follows the redirects one hop at a time, as a browser would,
// through the account-service stand-in and back to the app's loopback listener. It trusts the
// stand-in's certificate authority (ORVEX_EXTRA_CA_FILE, inherited from the app) and appends
// every hop to the file named by ORVEX_E2E_BROWSER_LOG as one JSON line.
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';

const log = process.env.ORVEX_E2E_BROWSER_LOG;
const ca = process.env.ORVEX_EXTRA_CA_FILE ? fs.readFileSync(process.env.ORVEX_EXTRA_CA_FILE) : undefined;

function get(url) {
  return new Promise((resolve) => {
    const client = url.startsWith('https:') ? https : http;
    const request = client.get(url, { ca, timeout: 15_000 }, (response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => (body += chunk));
      response.on('end', () => resolve({ url, status: response.statusCode, location: response.headers.location, body }));
    });
    request.on('timeout', () => request.destroy(new Error('timed out')));
    request.on('error', (error) => resolve({ url, status: 0, error: error.message }));
  });
}

let url = process.argv[2];
for (let hop = 0; url && hop < 10; hop++) {
  const answer = await get(url);
  if (log) fs.appendFileSync(log, JSON.stringify({ ...answer, body: answer.body?.slice(0, 2000) }) + '\n');
  url = answer.status >= 300 && answer.status < 400 && answer.location ? new URL(answer.location, url).href : null;
}
