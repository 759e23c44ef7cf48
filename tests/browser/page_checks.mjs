// What both bridges' pages are checked for alike, as a person meets them:
// the width of a phone without sideways scrolling, the contrast of every
// text computed from the page's own styles, the page's icon, and nothing
// left to press once the bridge has ended.
export const phone = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true };

// The page does not scroll sideways, and each of the elements (CSS
// selectors) that is shown lies inside the viewport's width.
export async function fitsWidth(page, selectors) {
  return page.evaluate((selectors) => {
    const width = document.documentElement.clientWidth;
    const out = [];
    if (document.documentElement.scrollWidth > width) {
      out.push("the page is " + document.documentElement.scrollWidth + " px wide in " + width);
    }
    for (const s of selectors) {
      for (const el of document.querySelectorAll(s)) {
        const r = el.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;
        if (r.left < -0.5 || r.right > width + 0.5) out.push(s + " spans " + r.left + " to " + r.right + " of " + width);
      }
    }
    return out;
  }, selectors);
}

// Every shown text below 4.5:1 against what lies under it (WCAG's relative
// luminance; a background with alpha is laid over the one beneath).
// states: for an element, the data-state values whose colours are checked too.
export async function contrastFailures(page, states = {}) {
  return page.evaluate((states) => {
    const parse = (c) => {
      const m = c.match(/rgba?\(([^)]+)\)/);
      if (!m) return [0, 0, 0, 0];
      const p = m[1].split(/[ ,\/]+/).filter(Boolean).map(Number);
      return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
    };
    const over = (top, under) => {
      const a = top[3];
      return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
    };
    const background = (el) => {
      const layers = [];
      for (let e = el; e; e = e.parentElement) {
        const c = parse(getComputedStyle(e).backgroundColor);
        if (c[3] > 0) layers.push(c);
        if (c[3] >= 1) break;
      }
      let bg = [255, 255, 255, 1];
      for (let i = layers.length - 1; i >= 0; i--) bg = over(layers[i], bg);
      return bg;
    };
    const luminance = (c) => {
      const ch = c.slice(0, 3).map((v) => {
        v /= 255;
        return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
      });
      return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
    };
    const ratio = (a, b) => {
      const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
      return (x + 0.05) / (y + 0.05);
    };
    const check = (out) => {
      for (const el of document.querySelectorAll("body *")) {
        if (el.disabled) continue;
        const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
        if (!own) continue;
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) continue;
        const style = getComputedStyle(el);
        if (style.visibility === "hidden") continue;
        const bg = background(el);
        const fg = over(parse(style.color), bg);
        const q = ratio(fg, bg);
        if (q < 4.5) out.push((el.id ? "#" + el.id : el.tagName.toLowerCase() + "." + el.className) + " '" +
                              el.textContent.trim().slice(0, 20) + "' " + q.toFixed(2) + ":1");
      }
    };
    const out = [];
    check(out);
    for (const [selector, values] of Object.entries(states)) {
      const el = document.querySelector(selector);
      if (!el) continue;
      const was = el.dataset.state;
      for (const v of values) {
        el.dataset.state = v;
        const part = [];
        check(part);
        out.push(...part.filter((p) => p.startsWith(selector)).map((p) => p + " (" + v + ")"));
      }
      el.dataset.state = was;
    }
    return [...new Set(out)];
  }, states);
}

// The page's icon is the program's own, given with the page (so the
// browser never asks the server for one).
export async function ownIcon(page) {
  return page.evaluate(() => {
    const link = document.querySelector('link[rel="icon"]');
    return link ? link.getAttribute("href") : "";
  });
}

// Every button and field the page shows is disabled.
export async function allDisabled(page) {
  return page.evaluate(() => [...document.querySelectorAll("button, input")].every((c) => c.disabled));
}
