// The page's context menu in the program's words: what it keeps of the engine's items, and
// their labels, byte for byte.
#pragma once

#include <map>
#include <string>

#include "shell/shell.h"

namespace app {

inline std::map<shell::ContextAction, std::string> context_menu_labels() {
  using A = shell::ContextAction;
  return {
      {A::Back, "رجوع"},
      {A::Forward, "تقدّم"},
      {A::Stop, "إيقاف التحميل"},
      {A::Reload, "إعادة التحميل"},
      {A::Cut, "قص"},
      {A::Copy, "نسخ"},
      {A::Paste, "لصق"},
      {A::PasteAsPlainText, "لصق كنص عادي"},
      {A::Delete, "حذف"},
      {A::SelectAll, "تحديد الكل"},
      {A::OpenLink, "فتح الرابط"},
      {A::CopyLinkAddress, "نسخ عنوان الرابط"},
      {A::CopyImage, "نسخ الصورة"},
      {A::CopyImageAddress, "نسخ عنوان الصورة"},
      {A::InsertEmoji, "إدراج رمز تعبيري"},
      {A::NoGuessesFound, "لا اقتراحات للتصحيح"},
  };
}

}  // namespace app
