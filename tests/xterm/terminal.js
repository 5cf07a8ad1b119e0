'use strict';
// A caller's terminal for the tests: one xterm.js terminal (its headless build), 80 x 25, UTF-8
// as xterm.js always is, run by tests/support/xterm_js_terminal.cpp with a socket as its
// standard input and output.
//
// Frames both ways: a type byte, the payload's length (4 bytes, most significant first), the
// payload.
//   in:  'D' bytes the caller received, for the terminal
//        'S' (empty) a snapshot, once the terminal has taken everything sent before
//   out: 'R' (empty) ready
//        'A' bytes xterm.js itself answers (its onData and onBinary: ESC [ row ; col R to
//            ESC [ 6 n, ...)
//        'S' the screen: a line "X Y VISIBLE" (the cursor, 1-based; VISIBLE 1 or 0), then one
//            line per row of the cells as "CODE FG BG FLAGS" each (CODE the first code point of
//            the cell's character, 0 for an empty cell; FG and BG the palette colour, -1 for
//            the default one or a colour not from the palette; FLAGS 1 bold, 2 blink)
// The program ends when its input does.

let Terminal;
try {
  ({ Terminal } = require('@xterm/headless'));
} catch (error) {
  process.stderr.write(`${error.message}\n@xterm/headless is missing: scripts/install-deps ` +
                       `installs it (npm ci in ${__dirname})\n`);
  process.exit(2);
}

const terminal = new Terminal({ cols: 80, rows: 25, allowProposedApi: true });

function send(type, payload) {
  const head = Buffer.alloc(5);
  head.write(type, 0, 'latin1');
  head.writeUInt32BE(payload.length, 1);
  process.stdout.write(Buffer.concat([head, payload]));
}

terminal.onData((data) => send('A', Buffer.from(data, 'utf8')));
terminal.onBinary((data) => send('A', Buffer.from(data, 'latin1')));

// Whether the cursor is shown is not in the public API: xterm.js's own state, checked to be
// there so that another version cannot quietly report every cursor as shown.
function cursorHidden() {
  const hidden = terminal._core?.coreService?.isCursorHidden;
  if (typeof hidden !== 'boolean') throw new Error('this xterm.js does not tell the cursor mode');
  return hidden;
}

function colour(isDefault, isPalette, value) {
  return isDefault || !isPalette ? -1 : value;
}

function screen() {
  const buffer = terminal.buffer.active;
  const cell = buffer.getNullCell();
  const x = Math.min(buffer.cursorX, terminal.cols - 1);  // after the last column: wrap pending
  const lines = [`${x + 1} ${buffer.cursorY + 1} ${cursorHidden() ? 0 : 1}`];
  for (let y = 0; y < terminal.rows; ++y) {
    const line = buffer.getLine(buffer.baseY + y);
    const cells = [];
    for (let column = 0; column < terminal.cols; ++column) {
      line.getCell(column, cell);
      const chars = cell.getChars();
      const fg = colour(cell.isFgDefault(), cell.isFgPalette(), cell.getFgColor());
      const bg = colour(cell.isBgDefault(), cell.isBgPalette(), cell.getBgColor());
      const flags = (cell.isBold() ? 1 : 0) | (cell.isBlink() ? 2 : 0);
      cells.push(`${chars ? chars.codePointAt(0) : 0} ${fg} ${bg} ${flags}`);
    }
    lines.push(cells.join(' '));
  }
  return lines.join('\n') + '\n';
}

function handle(type, payload) {
  if (type === 'D') {
    terminal.write(Uint8Array.from(payload));
  } else if (type === 'S') {
    // Written after all that came before, so called once the terminal has taken it.
    terminal.write('', () => send('S', Buffer.from(screen(), 'latin1')));
  } else {
    throw new Error(`unknown frame type ${JSON.stringify(type)}`);
  }
}

let input = Buffer.alloc(0);
process.stdin.on('data', (chunk) => {
  input = input.length ? Buffer.concat([input, chunk]) : chunk;
  while (input.length >= 5 && input.length >= 5 + input.readUInt32BE(1)) {
    const length = input.readUInt32BE(1);
    handle(String.fromCharCode(input[0]), input.subarray(5, 5 + length));
    input = input.subarray(5 + length);
  }
});
process.stdin.on('end', () => process.exit(0));
send('R', Buffer.alloc(0));
