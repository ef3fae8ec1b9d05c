// The program's own log texts that the scenarios look for, byte for byte.
export const texts = {
  ready: 'اكتمل الإقلاع (نافذة + شريط + وكيل)',
  quit: 'إنهاء صريح من قائمة شريط المهام',
  exitIntended: 'خروج مقصود — العملية تنتهي الآن',
  exitWatchdog: 'انتهت مهلة التفكيك — إنهاء قسري للعملية',
  secondVisible: 'تشغيل ثانٍ ونافذة ظاهرة — فتح تبويب جديد',
  secondHidden: 'تشغيل ثانٍ والتطبيق مختبئ — إظهار النافذة القائمة',
};
