// `zelkor mcp` driven by the official MCP client SDK over stdio, against zelkor-dev-service.
// ZELKOR and ZELKOR_DEV_SERVICE name the built executables.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const ZELKOR = process.env.ZELKOR;
const DEV_SERVICE = process.env.ZELKOR_DEV_SERVICE;
const API_KEY = 'mcp-sdk-test-key';
const PROJECT = 'team/sdk';

let service;
let serviceUrl;
let home;
let client;

function startService() {
  return new Promise((resolve, reject) => {
    service = spawn(DEV_SERVICE, ['--port', '0', '--accept-key', API_KEY], { stdio: ['ignore', 'pipe', 'inherit'] });
    service.on('error', reject);
    const lines = createInterface({ input: service.stdout });
    lines.once('line', (line) => {
      lines.close();
      resolve(line.trim());
    });
  });
}

async function receivedRequests() {
  const response = await fetch(`${serviceUrl}/_dev/requests`);
  return response.json();
}

before(async () => {
  assert.ok(ZELKOR && DEV_SERVICE, 'ZELKOR and ZELKOR_DEV_SERVICE must name the built executables');
  serviceUrl = await startService();
  home = mkdtempSync(join(tmpdir(), 'zelkor-mcp-sdk-'));
  writeFileSync(join(home, 'config.yaml'), `api_key: ${API_KEY}\nproject_id: ${PROJECT}\n`);

  // A fixed environment: no variable that names a coding agent reaches the server.
  const transport = new StdioClientTransport({
    command: ZELKOR,
    args: ['mcp'],
    env: { PATH: process.env.PATH ?? '/usr/bin:/bin', ZELKOR_HOME: home, ZELKOR_API_URL: serviceUrl },
    stderr: 'inherit',
  });
  client = new Client({ name: 'zelkor-sdk-test', version: '1.0.0' });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  service?.kill();
  if (home) {
    rmSync(home, { recursive: true, force: true });
  }
});

test('the server introduces itself', () => {
  assert.equal(client.getServerVersion().name, 'zelkor');
  assert.ok(client.getServerCapabilities().tools);
});

test('add_memory is the one tool', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((tool) => tool.name), ['add_memory']);
  const [tool] = tools;
  assert.deepEqual(tool.inputSchema.required, ['name', 'content']);
  assert.deepEqual(tool.inputSchema.properties.category.enum, ['user', 'feedback', 'project', 'reference']);
  assert.equal(tool.inputSchema.properties.category.default, 'project');
  assert.equal(tool.outputSchema.type, 'object');
});

test('a write, its duplicate and the provenance the service recorded', async () => {
  const args = {
    name: 'SDK Build Tips',
    content: 'Use ninja.',
    tags: ['build'],
    // Provenance the agent tries to set for itself; the server must ignore it.
    source_tool: 'agent-says-so',
    source_agent: 'agent-says-so',
    metadata: { source_tool: 'agent-says-so' },
  };
  const written = await client.callTool({ name: 'add_memory', arguments: args });
  assert.equal(written.isError, false);
  assert.equal(written.structuredContent.key, 'sdk-build-tips');
  assert.deepEqual(JSON.parse(written.content[0].text), written.structuredContent);

  const duplicate = await client.callTool({ name: 'add_memory', arguments: args });
  assert.equal(duplicate.isError, true);
  assert.equal(
    duplicate.content[0].text,
    "A memory with key 'sdk-build-tips' already exists. Overwrite it with force, or use a different name/key.",
  );

  const uploads = (await receivedRequests()).filter((request) => request.method === 'POST');
  assert.equal(uploads.length, 1);
  assert.equal(uploads[0].target, '/api/projects/team%2Fsdk/memories');
  const payload = JSON.parse(uploads[0].body);
  assert.deepEqual(Object.keys(payload), ['key', 'content', 'metadata']);
  assert.deepEqual(payload.metadata, {
    name: 'SDK Build Tips',
    category: 'project',
    source_agent: null,
    source_tool: 'zelkor-mcp',
    tags: ['build'],
  });
  assert.deepEqual(Object.keys(payload.metadata), ['name', 'category', 'source_agent', 'source_tool', 'tags']);
});

test('bad arguments are tool errors and the session goes on', async () => {
  const result = await client.callTool({ name: 'add_memory', arguments: { name: 'n', content: 'c', tags: [1] } });
  assert.equal(result.isError, true);
  assert.equal(result.content[0].text, "Argument 'tags' must be an array of strings.");
  await client.ping();
});
