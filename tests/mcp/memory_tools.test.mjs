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

test('the four memory tools, the read ones annotated read-only', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((tool) => tool.name),
    ['add_memory', 'list_memories', 'search_memories', 'get_memory'],
  );
  for (const tool of tools) {
    assert.equal(tool.annotations?.readOnlyHint === true, tool.name !== 'add_memory', tool.name);
  }
  const instructions = client.getInstructions();
  for (const name of ['add_memory', 'list_memories', 'search_memories', 'get_memory']) {
    assert.ok(instructions.includes(name), name);
  }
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

test('written memories read back through list, search and get', async () => {
  for (const [name, content] of [
    ['Deploy Steps', 'Run make deploy after the tests pass.'],
    ['Café Rules', 'The crème brûlée is for everyone.'],
  ]) {
    const written = await client.callTool({ name: 'add_memory', arguments: { name, content, category: 'reference' } });
    assert.equal(written.isError, false, JSON.stringify(written));
  }

  const listed = await client.callTool({ name: 'list_memories', arguments: { category: 'reference', limit: 1 } });
  assert.equal(listed.isError, false);
  assert.equal(listed.structuredContent.total, 2);
  assert.equal(listed.structuredContent.memories.length, 1);
  const next = await client.callTool({
    name: 'list_memories',
    arguments: { category: 'reference', cursor: listed.structuredContent.next_cursor },
  });
  assert.equal(next.structuredContent.memories.length, 1);
  assert.equal(next.structuredContent.next_cursor, undefined);
  assert.deepEqual(
    [listed.structuredContent.memories[0].key, next.structuredContent.memories[0].key].sort(),
    ['caf-rules', 'deploy-steps'],
  );

  const found = await client.callTool({ name: 'search_memories', arguments: { query: 'creme BRULEE' } });
  assert.equal(found.isError, false);
  assert.deepEqual(found.structuredContent.results.map((result) => result.key), ['caf-rules']);

  const got = await client.callTool({ name: 'get_memory', arguments: { key: 'deploy-steps' } });
  assert.equal(got.isError, false);
  assert.equal(got.structuredContent.content, 'Run make deploy after the tests pass.');
  assert.equal(got.structuredContent.metadata.source_tool, 'zelkor-mcp');

  const unknown = await client.callTool({ name: 'get_memory', arguments: { key: 'deploy' } });
  assert.equal(unknown.isError, true);
  assert.match(unknown.content[0].text, /^No memory with key 'deploy'; the nearest: deploy-steps/);

  const broken = await client.callTool({ name: 'list_memories', arguments: { cursor: 'c00' } });
  assert.equal(broken.isError, true);
  assert.match(broken.content[0].text, /^The cursor is not one that list_memories gave/);
});
