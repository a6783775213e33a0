// Screenplay pages as the JavaScript layer makes them for the editor's
// `layoutJson`: rows of 12-point Courier (58 to an A4 page, 54 to a Letter
// one) filled element by element, with the rules writers expect of a page:
// - a scene heading (and a shot) is never the last thing on a page: it goes
//   over with the first lines of what follows it;
// - a character cue stays with its parenthetical and the first lines of its
//   speech;
// - a paragraph is split only between lines, two at least on either side;
// - speech split over a page ends the page with "(DÁLE)" and opens the next
//   with the speaker's name and "(POKRAČ.)", both decorations of the page;
// - a dual dialogue pair stays on one page when it fits one;
// - an element marked `pageBreak` opens a page.
// Lines are counted as the editor breaks them (greedy by words), so the
// pages meet the text where the editor draws it.
(function (global) {
  'use strict';

  const ROWS_PER_PAGE = { a4: 58, letter: 54 };
  // Per type: columns between the element's edges (ten to the inch) and blank rows before it.
  const KINDS = {
    scene: { cols: 60, before: 1 },
    action: { cols: 60, before: 1 },
    character: { cols: 38, before: 1 },
    parenthetical: { cols: 25, before: 0 },
    dialogue: { cols: 35, before: 0 },
    transition: { cols: 20, before: 1 },
    shot: { cols: 60, before: 1 },
    text: { cols: 60, before: 1 },
  };
  // The narrower columns of a dual dialogue pair, either side.
  const DUAL_COLS = { character: 17, parenthetical: 20, dialogue: 27 };
  // Where the speaker's name stands, in inches from the page's left edge.
  const CUE_X_IN = 3.7;
  const MORE = '(DÁLE)';
  const CONTINUED = ' (POKRAČ.)';
  const EPS = 1e-6;

  function typeOf(name) {
    if (name === 'cut') return 'transition';
    if (name === 'silence') return 'parenthetical';
    return Object.prototype.hasOwnProperty.call(KINDS, name) ? name : 'action';
  }

  function isLetter(ch) {
    return ch !== undefined && ch.toLowerCase() !== ch.toUpperCase();
  }

  // The end of each line of the text at `cols` columns, as the editor breaks
  // it: a word goes on the line while its end fits and the spaces after it
  // hang; a hyphen or an en dash before a letter ends a word; U+2028 ends a
  // line; a line whose first word (with any spaces before it) is longer than
  // the line takes `cols` characters of it, and the rest goes on.
  function wrap(text, cols) {
    const ends = [];
    const n = text.length;
    let at = 0;
    let forced = false;
    do {
      let end = at;
      let words = false; // a word stands on the line
      forced = false;
      while (end < n) {
        let wordEnd = end;
        while (wordEnd < n) {
          const c = text.charCodeAt(wordEnd);
          if (c === 32 || c === 0x2028) break;
          wordEnd++;
          if ((c === 45 || c === 0x2013) && isLetter(text[wordEnd])) break;
        }
        if (wordEnd - at > cols) {
          if (!words) end = at + cols;
          break;
        }
        words = words || wordEnd > end;
        while (wordEnd < n && text.charCodeAt(wordEnd) === 32) wordEnd++;
        end = wordEnd;
        if (end < n && text.charCodeAt(end) === 0x2028) {
          end++;
          forced = true;
          break;
        }
      }
      ends.push(end);
      at = end;
    } while (at < n);
    if (forced) ends.push(n); // the empty line after a closing separator
    return ends;
  }

  // The largest text size of a text paragraph, as the editor sizes its lines.
  function textSize(element) {
    let size = 12;
    for (const s of element.spans || []) {
      if (typeof s.size === 'number' && s.size !== 12) size = Math.max(size, Math.min(36, Math.max(8, s.size)));
    }
    return size;
  }

  // The sides of dual dialogue pairs: index → 'left' | 'right' (the editor's pairing rules).
  function dualSides(items) {
    const sides = new Map();
    const blockStart = (i) => {
      for (let k = i; k >= 0; k--) {
        const t = items[k].type;
        if (t === 'character') return k;
        if ((t !== 'parenthetical' && t !== 'dialogue') || items[k].pageBreak || k === 0) return -1;
      }
      return -1;
    };
    const blockEnd = (c) => {
      let k = c + 1;
      while (k < items.length && !items[k].pageBreak &&
        (items[k].type === 'parenthetical' || items[k].type === 'dialogue')) k++;
      return k;
    };
    const leftPartner = (c) => {
      const it = items[c];
      if (it.type !== 'character' || !it.dual || it.pageBreak) return -1;
      const p = c > 0 ? blockStart(c - 1) : -1;
      if (p < 0 || blockEnd(p) !== c) return -1;
      let k = 0;
      let current = c;
      for (;;) {
        const q = current > 0 ? blockStart(current - 1) : -1;
        if (q < 0 || blockEnd(q) !== current) break;
        k++;
        if (!items[q].dual || items[q].pageBreak) break;
        current = q;
      }
      return k % 2 === 1 ? p : -1;
    };
    for (let i = 0; i < items.length; i++) {
      const p = leftPartner(i);
      if (p < 0) continue;
      for (let k = p; k < i; k++) sides.set(k, 'left');
      const end = blockEnd(i);
      for (let k = i; k < end; k++) sides.set(k, 'right');
    }
    return sides;
  }

  // A pager for one page format. It keeps the lines it has broken with each
  // element object, so a script whose unchanged elements stay the same
  // objects is broken again only where it changed.
  function create(format) {
    const rows = ROWS_PER_PAGE[format] || ROWS_PER_PAGE.a4;
    const known = new WeakMap();

    function measure(elements) {
      const items = elements.map((e) => ({
        id: String(e.id),
        type: typeOf(e.type),
        text: typeof e.text === 'string' ? e.text : '',
        pageBreak: e.pageBreak === true,
        dual: e.dual === true,
        element: e,
      }));
      const sides = dualSides(items);
      items.forEach((it, i) => {
        const kind = KINDS[it.type];
        const size = it.type === 'text' ? textSize(it.element) : 12;
        let cols = kind.cols;
        if (sides.has(i) && DUAL_COLS[it.type]) cols = DUAL_COLS[it.type];
        cols = Math.floor(cols * 12 / size);
        let broken = typeof it.element === 'object' && it.element !== null ? known.get(it.element) : undefined;
        if (!broken || broken.cols !== cols || broken.text !== it.text) {
          broken = { cols: cols, text: it.text, ends: wrap(it.text, cols) };
          if (typeof it.element === 'object' && it.element !== null) known.set(it.element, broken);
        }
        it.ends = broken.ends;
        it.h = size / 12; // rows per line
        it.before = kind.before;
        it.side = sides.get(i);
      });
      return items;
    }

    function paginate(elements) {
      const items = measure(elements);
      const pages = [];
      let page = null;
      let pos = 0; // rows used on the page
      let lines = 0; // lines placed on the page
      let cue = null; // the character cue of the speech being placed

      const open = (topId, firstRow) => {
        page = { n: pages.length + 1, firstRow: firstRow, lastRow: firstRow };
        if (topId !== undefined) page.topId = topId;
        pages.push(page);
        pos = firstRow;
        lines = 0;
      };
      const close = () => {
        page.lastRow = Math.max(page.firstRow, Math.ceil(pos - EPS) - 1);
        if (Math.abs(pos - Math.round(pos)) > EPS) page.bottom = pos;
      };
      const deco = (p, row, text) => {
        (p.deco = p.deco || []).push({ row: row, xIn: CUE_X_IN, text: text });
      };
      // A page ends inside a speech: "(DÁLE)" under it when a row is left, the speaker's name over the rest.
      const breakSpeech = (topId) => {
        const row = Math.ceil(pos - EPS);
        if (row < rows) deco(page, row, MORE);
        close();
        open(topId, 1);
        deco(page, 0, cue.text.toLocaleUpperCase('cs-CZ') + CONTINUED);
      };
      const inSpeech = (it) => cue !== null && !cue.side && (it.type === 'dialogue' || it.type === 'parenthetical');

      // Rows an element needs on the page it starts on: all of it unless it
      // may be split, then two lines (and a row for "(DÁLE)" in speech).
      const head = (it) => {
        const n = it.ends.length;
        const splits = it.type === 'action' || it.type === 'text' || it.type === 'dialogue';
        if (!splits || n < 4) return n * it.h;
        return 2 * it.h + (it.type === 'dialogue' ? 1 : 0);
      };
      // What goes with the element at i onto its page: the heading's first
      // element, the cue's speech up to its first dialogue; a dual pair whole.
      const need = (i) => {
        const it = items[i];
        if (it.side === 'left' && it.type === 'character') {
          let all = 0;
          for (let k = i; k < items.length && items[k].side; k++) {
            if (k > i && items[k].type === 'character' && items[k].side === 'left') break;
            all += (k > i ? items[k].before : 0) + items[k].ends.length * items[k].h;
          }
          if (all <= rows) return all;
        }
        let rowsNeeded = head(it);
        let k = i;
        while (k + 1 < items.length && !items[k + 1].pageBreak) {
          const t = items[k].type;
          const next = items[k + 1];
          const keeps = t === 'scene' || t === 'shot' ||
            ((t === 'character' || t === 'parenthetical') &&
              (next.type === 'parenthetical' || next.type === 'dialogue'));
          if (!keeps) break;
          rowsNeeded += next.before + head(next);
          k++;
        }
        return rowsNeeded;
      };

      // Of n lines, how many go on this page when `room` rows are left: two
      // on either side at least, after a sentence's end in speech where one
      // is at hand; 0 when none may.
      const splitAt = (it, room) => {
        const n = it.ends.length;
        let k = Math.min(Math.floor((room + EPS) / it.h), n - 2);
        if (it.type === 'dialogue') {
          for (let s = k; s >= 2; s--) {
            const line = it.text.slice(0, it.ends[s - 1]).trimEnd();
            if (/[.!?…]["“”'’)]*$/.test(line)) return s;
          }
        }
        return k >= 2 ? k : 0;
      };

      open(items.length ? items[0].id : undefined, 0);
      for (let i = 0; i < items.length; i++) {
        const it = items[i];
        if (it.type === 'character') cue = it;
        else if (it.type !== 'dialogue' && it.type !== 'parenthetical') cue = null;

        if (lines > 0 && it.pageBreak) {
          close();
          open(it.id, 0);
        } else if (lines > 0 && pos + it.before + need(i) > rows + EPS) {
          if (inSpeech(it)) {
            breakSpeech(it.id);
          } else {
            close();
            open(it.id, 0);
          }
        }
        if (lines > 0) pos += it.before;

        // Its lines, over as many pages as they take.
        let from = 0;
        const n = it.ends.length;
        for (;;) {
          const left = n - from;
          const speechSplit = it.type === 'dialogue' && cue !== null && !cue.side;
          if (pos + left * it.h <= rows + EPS) {
            pos += left * it.h;
            lines += left;
            break;
          }
          const room = rows - pos - (speechSplit ? 1 : 0);
          const splits = it.type === 'action' || it.type === 'text' || it.type === 'dialogue';
          let k = splits && from === 0 ? splitAt(it, room) : 0;
          // Taller than a page (or left over from one): as many lines as fit.
          if (k === 0 && (lines === 0 || from > 0)) k = Math.max(1, Math.floor((room + EPS) / it.h));
          if (k === 0) {
            // Over to the next page whole.
            if (inSpeech(it)) breakSpeech(it.id);
            else {
              close();
              open(it.id, 0);
            }
            continue;
          }
          pos += k * it.h;
          lines += k;
          from += k;
          if (speechSplit) {
            breakSpeech(undefined);
          } else {
            close();
            open(undefined, 0);
          }
        }
      }
      close();
      return { format: format === 'letter' ? 'letter' : 'a4', pages: pages };
    }

    return { paginate: paginate, rowsPerPage: rows };
  }

  global.TarnScreenplayPages = Object.freeze({ create: create, wrap: wrap });
})(globalThis);
