// The parts of the library's README that its tests hold to: its sections,
// and the code blocks in them.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { repository } from './helpers.js';

export const readme = readFileSync(join(repository, 'clients/node/README.md'), 'utf8');

// The text under `## heading`, up to the next heading of that level.
export function section(heading) {
  const start = readme.indexOf(`\n## ${heading}\n`);
  if (start < 0) throw new Error(`the README has no section ${heading}`);
  const end = readme.indexOf('\n## ', start + 1);
  return readme.slice(start, end < 0 ? undefined : end);
}

// The code blocks of `language` in `text`, each with its final line feed.
export function codeBlocks(text, language) {
  const blocks = [];
  const fence = new RegExp(`^\`\`\`${language}\\n([\\s\\S]*?)^\`\`\`$`, 'gm');
  for (const match of text.matchAll(fence)) blocks.push(match[1]);
  return blocks;
}
