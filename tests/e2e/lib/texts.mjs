// The program's own log texts that the scenarios look for, byte for byte.
export const texts = {
  ready: 'اكتمل الإقلاع (نافذة + شريط + وكيل)',
  quit: 'إنهاء صريح من قائمة شريط المهام',
  exitIntended: 'خروج مقصود — العملية تنتهي الآن',
  exitWatchdog: 'انتهت مهلة التفكيك — إنهاء قسري للعملية',
  secondVisible: 'تشغيل ثانٍ ونافذة ظاهرة — فتح تبويب جديد',
  secondHidden: 'تشغيل ثانٍ والتطبيق مختبئ — إظهار النافذة القائمة',
  closeHides: 'إغلاق النافذة → إخفاء للشريط (العملية باقية)',
  newPage: 'صفحة جديدة',
  fromPage: (c, window) => `من الصفحة: ${c} (${window})`,
  tabOpened: (tab, window) => new RegExp(`^تبويب جديد ${tab} في ${window} — طُلب \\d+x\\d+ · size=\\d+x\\d+ pos=0,\\d+$`),
  tabClosed: (tab, left, active) => `أُغلق ${tab} — بقي ${left}، النشط ${active}`,
  openOk: (action) => `${action}: نجح`,
  actionNewTab: 'فتح تبويب جديد',
  badEncoding: 'أمر صفحة بترميز غير صالح — أُهمل',
  badJson: 'أمر صفحة بصيغة غير صالحة — أُهمل',
  unknownCommand: (c) => `أمر صفحة غير معروف: ${c}`,
};
