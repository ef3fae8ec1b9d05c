// tools/gnome43-trial's look into one of the program's pages, through WebKit's remote inspector:
//   node --experimental-websocket tools/gnome43-page.mjs PORT PAGE-ADDRESS-PART EXPRESSION
// prints the expression's value as JSON (null when no such page is listed). It only looks: what
// the trial does to a page it does with real keys.
import { InspectorSession, listTargets } from '../tests/e2e/lib/inspector.mjs';

const [port, part, expression] = process.argv.slice(2);
const target = (await listTargets(Number(port))).find((t) => t.url.includes(part));
if (!target) {
  console.log('null');
  process.exit(0);
}
const s = await InspectorSession.open(Number(port), target);
console.log(JSON.stringify(await s.evaluate(expression)));
process.exit(0);
