import fs from 'node:fs';

// What the user reads, from the copy that the unit and node tests hold the program's tables to
// (tests/user_texts.json): the text under the program's name for it, its "{}" filled in order.
const copy = JSON.parse(fs.readFileSync(new URL('../../user_texts.json', import.meta.url), 'utf8'));
export function said(name, ...values) {
  const text = copy.texts[name];
  if (text === undefined) throw new Error(`no text ${name} in tests/user_texts.json`);
  if (text.split('{}').length - 1 !== values.length) throw new Error(`${name} takes ${text.split('{}').length - 1} values`);
  let i = 0;
  return text.replace(/\{\}/g, () => String(values[i++]));
}
// The tray menu's items in order, [id, label], without the separators.
export const trayMenu = copy.trayMenu;

// The program's own log texts that the scenarios look for, byte for byte.
export const texts = {
  ready: 'اكتمل الإقلاع (نافذة + شريط + وكيل)',
  renderingAccelerated: 'رسم الصفحات بتسريع العتاد — ',
  renderingSoftware: 'رسم الصفحات بلا تسريع العتاد — ',
  quit: 'إنهاء صريح من قائمة شريط المهام',
  quitBySignal: (name) => `إنهاء بالإشارة ${name} (طلب إنهاء من خارج البرنامج: النظام أو الجلسة أو المستخدم)`,
  quitByLaunch: 'إنهاء صريح من تشغيل بالإجراء quit (إجراءات مدخل سطح المكتب)',
  secondAction: (name) => `تشغيل ثانٍ بالإجراء ${name} — تنفيذه`,
  secondUnknownAction: 'تشغيل ثانٍ بإجراء غير معروف — لا يُنفَّذ شيء',
  exitIntended: 'خروج مقصود — العملية تنتهي الآن',
  exitWatchdog: 'انتهت مهلة التفكيك — إنهاء قسري للعملية',
  secondVisible: 'تشغيل ثانٍ ونافذة ظاهرة — فتح تبويب جديد',
  secondHidden: 'تشغيل ثانٍ والتطبيق مختبئ — إظهار النافذة القائمة',
  closeHides: 'إغلاق النافذة → إخفاء للشريط (العملية باقية)',
  newPage: 'صفحة جديدة',
  fromPage: (c, window) => `من الصفحة: ${c} (${window})`,
  fromEarlyKey: (c, window) => `مفتاح قبل أن تجهز الصفحة: ${c} (${window})`,
  tabOpened: (tab, window) => new RegExp(`^تبويب جديد ${tab} في ${window} — طُلب \\d+x\\d+ · size=\\d+x\\d+ pos=0,\\d+$`),
  // A tab opened behind the active one, out of sight until it is chosen.
  tabOpenedBehind: (tab, window) => new RegExp(`^تبويب جديد ${tab} في ${window} — طُلب \\d+x\\d+ · size=\\d+x\\d+ pos=0,-\\d+$`),
  tabClosed: (tab, left, active) => `أُغلق ${tab} — بقي ${left}، النشط ${active}`,
  openOk: (action) => `${action}: نجح`,
  actionNewTab: 'فتح تبويب جديد',
  actionOpenUrl: 'فتح الرابط في تبويب',
  actionOpenUrlBg: 'فتح تبويب بالخلفية',
  actionNewWindow: 'فتح نافذة جديدة',
  badEncoding: 'أمر صفحة بترميز غير صالح — أُهمل',
  badJson: 'أمر صفحة بصيغة غير صالحة — أُهمل',
  tooLarge: 'أمر صفحة أكبر من المسموح — أُهمل',
  unknownCommand: (c) => `أمر صفحة غير معروف: ${c}`,
};
