/*
 * Publishes a tray item and its menu as two objects on the session bus and answers the panel's
 * calls from one StatusNotifierSpec. start() exports both objects and asks for a bus name; getting
 * that name leads to registration with the watcher, whose answer goes to on_registered. Calls are
 * sorted by interface name into the item's or the menu's handlers, and a click on a usable entry
 * ends in on_menu. The owner, the exports and calls in progress share one reference count, so the
 * item can outlive release(), while released_ turns later calls away.
 */
#include "shell/gtk/status_notifier.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "shell/gtk/gobject_ref.h"
#include "support/panic.h"

namespace shell::gtk {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// The order of the two interfaces matters: start() exports interfaces[0] at the item's path and
// interfaces[1] at the menu's. GDBus checks incoming arguments against these signatures before
// on_method runs, so the handlers can unpack them with fixed format strings. A member added here
// also needs its branch in the handlers, and a property's value must have the type declared here.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// Parsed on first use and kept until the process ends. If parsing fails, the static stays null for
// good and each start() returns null.
GDBusNodeInfo* introspection() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

StatusNotifier* self_of(gpointer data) { return static_cast<StatusNotifier*>(data); }
// The exported objects' callbacks get their export's token.
StatusNotifier* owner_of(gpointer data) { return static_cast<StatusNotifier::Export*>(data)->owner; }

void on_method(GDBusConnection*, const char*, const char*, const char* iface, const char* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = owner_of(data);
  // A withdrawn item answers with an error and does not reach the spec's callbacks, which may
  // refer to an owner that is already gone.
  if (self->released()) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "the item is gone");
    return;
  }
  // A menu action may withdraw the item (quit) while its call runs.
  self->ref();
  support::guarded([&] {
    if (g_strcmp0(iface, kItemInterface) == 0) {
      self->item_call(method, params, invocation);
    } else {
      self->menu_call(method, params, invocation);
    }
  });
  self->unref();
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char* iface, const char* name, GError** error,
                 gpointer data) {
  GVariant* value = nullptr;
  support::guarded([&] {
    auto* self = owner_of(data);
    value = g_strcmp0(iface, kItemInterface) == 0 ? self->item_property(name) : self->menu_property(name);
  });
  // GDBus expects an error whenever a getter returns null, so a name that no handler knows must
  // end here.
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return value;
}

// The third slot, the property setter, is empty because the introspection declares its properties
// read-only.
constexpr GDBusInterfaceVTable kVtable = {&on_method, &on_get, nullptr, {}};

// The panel's menu texts use "_" for a mnemonic; ours have none.
std::string menu_label(const std::string& label) {
  // Each underscore is doubled: "save_as" goes out as "save__as" and is shown as "save_as". Sent
  // single, it would vanish and mark the "a" as the mnemonic.
  std::string out;
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// RGBA images as the protocol's pixmap list: ARGB32 in network byte order, one per size.
GVariant* pixmaps(const std::vector<Image>& icons) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  for (const Image& one : icons) {
    const Image* icon = &one;
    // An image without pixels or without a positive size is left out. The list may end up empty
    // but keeps its type, which is what the overlay and attention icons rely on.
    if (!icon->rgba || icon->width <= 0 || icon->height <= 0) continue;
    const std::size_t n = static_cast<std::size_t>(icon->width) * icon->height;
    auto* argb = static_cast<guint8*>(g_malloc(n * 4));
    for (std::size_t i = 0; i < n; ++i) {
      // Alpha moves from last to first: the RGBA bytes 10 20 30 255 become 255 10 20 30. Writing
      // single bytes gives network order on any machine.
      argb[i * 4 + 0] = icon->rgba[i * 4 + 3];
      argb[i * 4 + 1] = icon->rgba[i * 4 + 0];
      argb[i * 4 + 2] = icon->rgba[i * 4 + 1];
      argb[i * 4 + 3] = icon->rgba[i * 4 + 2];
    }
    // The variant takes over argb and frees it with g_free, so it must not be freed or changed
    // here afterwards.
    GVariant* bytes = g_variant_new_from_data(G_VARIANT_TYPE("ay"), argb, n * 4, TRUE, g_free, argb);
    g_variant_builder_add(&list, "(ii@ay)", icon->width, icon->height, bytes);
  }
  return g_variant_builder_end(&list);
}

// An empty list of names asks for all properties, as the menu protocol has it.
bool wanted(const std::vector<std::string>& names, const char* name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> string_list(GVariant* as) {
  std::vector<std::string> out;
  // "&s" lends a pointer into the variant; emplace_back copies the text, so the result may outlive
  // it.
  GVariantIter it;
  const char* s = nullptr;
  g_variant_iter_init(&it, as);
  while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
  return out;
}

// Tells the items of one process apart: process 1234 names its first two ...-1234-1 and
// ...-1234-2.
std::atomic<int> g_item_number{0};

}  // namespace

StatusNotifier::StatusNotifier(GDBusConnection* bus, StatusNotifierSpec spec)
    : bus_(GRef<GDBusConnection>::retain(bus)),
      spec_(std::move(spec)),
      cancellable_(GRef<GCancellable>::adopt(g_cancellable_new())) {
  // The icon's bytes belong to the caller; keep a copy for as long as the item lives.
  for (Image& icon : spec_.icons) {
    if (!icon.rgba) continue;
    // Four bytes a pixel: a 16 by 16 icon takes 1024 bytes. After this loop the non-null pointers
    // in spec_.icons are owned by the item and freed in its destructor, so they must not be
    // swapped for borrowed ones.
    const std::size_t n = static_cast<std::size_t>(icon.width) * icon.height * 4;
    auto* copy = new std::uint8_t[n];
    std::copy(icon.rgba, icon.rgba + n, copy);
    icon.rgba = copy;
  }
}

StatusNotifier::~StatusNotifier() {
  for (const Image& icon : spec_.icons) delete[] icon.rgba;
}

// Dropping the last reference deletes the item, so a caller must not touch it after its own
// unref(). The count is a plain int, which is enough only while one thread uses it.
void StatusNotifier::unref() {
  if (--refs_ == 0) delete this;
}

// The pointer returned carries the owner's reference, which release() gives back; it must not be
// deleted directly. Null means nothing stays exported, and on_registered is not called in that
// case.
StatusNotifier* StatusNotifier::start(GDBusConnection* bus, StatusNotifierSpec spec) {
  GDBusNodeInfo* info = introspection();
  if (!info) return nullptr;
  auto* self = new StatusNotifier(bus, std::move(spec));
  self->item_registration_ = self->export_object(kItemPath, info->interfaces[0]);
  self->menu_registration_ = self->export_object(kMenuPath, info->interfaces[1]);
  // One of the two exports may have succeeded. release() withdraws just that one, skips the name
  // that was never asked for, and drops the owner's reference.
  if (!self->item_registration_ || !self->menu_registration_) {
    self->release();
    return nullptr;
  }
  self->bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++g_item_number);
  // The objects are exported before the name is requested, so whoever looks the name up finds both
  // paths answering. With DO_NOT_QUEUE a name already taken is reported as lost instead of being
  // waited for. These callbacks hold no reference of their own; release() ends them by giving up
  // the name.
  self->name_owner_ = g_bus_own_name_on_connection(
      bus, self->bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const char*, gpointer data) { support::guarded([&] { self_of(data)->name_acquired(); }); },
      [](GDBusConnection*, const char*, gpointer data) { support::guarded([&] { self_of(data)->name_lost(); }); }, self,
      nullptr);
  return self;
}

// Each exported object holds a reference from the moment the bus took it until the bus lets go of
// it. The reference is taken only once the export succeeded: a failed export takes none, so the
// owner's own reference stays the only one here, whether or not this GLib frees the token of a
// failed export (newer versions do, older ones leave it to the caller: a few bytes, once).
unsigned StatusNotifier::export_object(const char* path, GDBusInterfaceInfo* interface) {
  auto* token = new Export{this, false};
  const unsigned id = g_dbus_connection_register_object(
      bus_.get(), path, interface, &kVtable, token,
      [](gpointer data) {
        // This can run after release() has returned, and the unref() may be the last one, which
        // deletes the item. The token is separate memory, so it can still be deleted afterwards.
        auto* done = static_cast<Export*>(data);
        if (done->holds_ref) done->owner->unref();
        delete done;
      },
      nullptr);
  if (id) {
    token->holds_ref = true;
    ref();
  }
  return id;
}

void StatusNotifier::release() {
  // Without this a second call would drop the owner's reference twice.
  if (released_) return;
  released_ = true;
  // Ends a registration still waiting for the watcher. Its callback runs all the same, finds the
  // item released, reports nothing and only gives back its reference.
  g_cancellable_cancel(cancellable_.get());
  // Callbacks stop with the unown; the panel sees the name go and drops the item.
  if (name_owner_) g_bus_unown_name(name_owner_);
  name_owner_ = 0;
  if (item_registration_) g_dbus_connection_unregister_object(bus_.get(), item_registration_);
  if (menu_registration_) g_dbus_connection_unregister_object(bus_.get(), menu_registration_);
  item_registration_ = menu_registration_ = 0;
  // Sends what is queued without waiting for it to go out.
  g_dbus_connection_flush(bus_.get(), nullptr, nullptr, nullptr);
  // Comes last because it may delete the item, and the lines above still use its members.
  unref();
}

void StatusNotifier::name_acquired() {
  if (released_) return;
  // Held for the pending call: the owner may release the item before the watcher answers. The
  // callback below gives it back on success, error, cancellation and after the 5000 ms timeout
  // alike.
  ref();
  g_dbus_connection_call(
      bus_.get(), kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, cancellable_.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = self_of(data);
        GError* raw = nullptr;
        const auto reply = GVariantRef::take(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        GErrorPtr error(raw);
        // Only the arrival of a reply counts, not its content. An error or a timeout leaves reply
        // empty and is reported as a refusal.
        const bool answered = static_cast<bool>(reply);
        if (!self->released()) support::guarded([&] { self->watcher_answered(answered); });
        self->unref();
      },
      this);
}

void StatusNotifier::name_lost() {
  // Also reached when the name could not be had in the first place. The owner then hears false
  // without the watcher having been asked.
  if (!released_ && spec_.on_registered) spec_.on_registered(false);
}

void StatusNotifier::watcher_answered(bool ok) {
  if (spec_.on_registered) spec_.on_registered(ok);
}

void StatusNotifier::set_tooltip(const std::string& text) {
  // An unchanged text sends no signal. Otherwise the new text is stored first, because the signal
  // carries none: the panel reads the ToolTip property again and must find the new value.
  if (released_ || spec_.tooltip == text) return;
  spec_.tooltip = text;
  g_dbus_connection_emit_signal(bus_.get(), nullptr, kItemPath, kItemInterface, "NewToolTip", nullptr, nullptr);
}

GVariant* StatusNotifier::item_property(const char* name) const {
  const std::string n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(spec_.id.c_str());
  if (n == "Title") return g_variant_new_string(spec_.title.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  // The name is left empty when there are pixmaps, so that the panel draws those; the stock icon
  // stands in only when the spec has no images at all.
  if (n == "IconName") return g_variant_new_string(spec_.icons.empty() ? "application-x-executable" : "");
  if (n == "IconPixmap") return pixmaps(spec_.icons);
  if (n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName") return g_variant_new_string("");
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps({});
  if (n == "ToolTip") {
    // The fields are icon name, pixmaps, title and description. The tooltip text goes in as the
    // title, and the description stays empty.
    return g_variant_new("(s@a(iiay)ss)", spec_.icons.empty() ? "application-x-executable" : "", pixmaps(spec_.icons),
                         spec_.tooltip.c_str(), "");
  }
  // False tells the panel that a plain click is an action of its own, so it sends Activate instead
  // of just opening the menu.
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

GVariant* StatusNotifier::menu_property(const char* name) const {
  const std::string n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection")
    return g_variant_new_string(gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL ? "rtl" : "ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

void StatusNotifier::item_call(const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
  const std::string m = method;
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (m == "ContextMenu") {
    int x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    if (spec_.on_context_menu) spec_.on_context_menu(x, y);
  } else if (m == "Activate") {
    int x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    if (spec_.on_activate) spec_.on_activate(x, y);
  }
  // SecondaryActivate (a middle click) and Scroll do nothing.
}

// Ids: 0 is the root, menu entry i (separators included) is i + 1.
bool StatusNotifier::has_item(int id) const { return id >= 0 && static_cast<std::size_t>(id) <= spec_.menu.size(); }

// Builds the property dictionary of one id, limited to the names asked for. An unknown id gives an
// empty dictionary, not an error, so callers that must tell the two apart check has_item() first.
GVariant* StatusNotifier::item_properties(int id, const std::vector<std::string>& names) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    if (wanted(names, "children-display"))
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else if (has_item(id)) {
    const MenuItem& item = spec_.menu[static_cast<std::size_t>(id - 1)];
    // An entry without an id could not be reported to on_menu, so it is shown as a separator.
    // clicked() applies the same test, and the two must stay in step.
    if (item.separator || item.id.empty()) {
      if (wanted(names, "type")) g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      if (wanted(names, "label"))
        g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(menu_label(item.label).c_str()));
      if (wanted(names, "enabled"))
        g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
    }
    if (wanted(names, "visible")) g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&props);
}

// Returns one node: id, properties, children. The menu is flat, so only the root has children, and
// each is built with depth 0. A menu of three entries asked for with parent 0 and depth -1 gives
// node 0 holding nodes 1, 2 and 3; with depth 0 it gives node 0 alone.
GVariant* StatusNotifier::menu_layout(int parent, int depth, const std::vector<std::string>& names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (parent == 0 && depth != 0) {
    for (std::size_t i = 0; i < spec_.menu.size(); ++i)
      g_variant_builder_add(&children, "v", menu_layout(static_cast<int>(i + 1), 0, names));
  }
  return g_variant_new("(i@a{sv}@av)", parent, item_properties(parent, names), g_variant_builder_end(&children));
}

void StatusNotifier::clicked(int id) {
  // The id comes from the panel and is checked before it becomes an index: the root and ids past
  // the end are ignored. With three entries, id 3 reads menu[2] and id 4 does nothing.
  if (id < 1 || !has_item(id)) return;
  const MenuItem& item = spec_.menu[static_cast<std::size_t>(id - 1)];
  // The panel may still send a click for a greyed entry or a separator, so the test is repeated on
  // this side.
  if (item.separator || item.id.empty() || !item.enabled) return;
  if (spec_.on_menu) spec_.on_menu(item.id);
}

void StatusNotifier::menu_call(const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
  const std::string m = method;
  if (m == "GetLayout") {
    int parent = 0, depth = 0;
    GVariant* names = nullptr;
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    // The temporary reference lasts until the end of this statement, long enough for string_list()
    // to copy the names out.
    const auto wanted_names = string_list(GVariantRef::take(names).get());
    if (!has_item(parent)) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu entry %d",
                                            parent);
      return;
    }
    // The revision is always 1, because spec_.menu does not change once the item is made. A menu
    // that could change would need a growing number here and a LayoutUpdated signal.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", 1u,
                                                                    menu_layout(parent, depth, wanted_names)));
  } else if (m == "GetGroupProperties") {
    GVariant* raw_ids = nullptr;
    GVariant* raw_names = nullptr;
    g_variant_get(params, "(@ai@as)", &raw_ids, &raw_names);
    const auto ids = GVariantRef::take(raw_ids);
    const auto wanted_names = string_list(GVariantRef::take(raw_names).get());
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    GVariantIter it;
    gint32 id = 0;
    g_variant_iter_init(&it, ids.get());
    // Ids that are not in the menu are left out of the answer and do not fail the whole call.
    while (g_variant_iter_next(&it, "i", &id))
      if (has_item(id)) g_variant_builder_add(&out, "(i@a{sv})", id, item_properties(id, wanted_names));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
  } else if (m == "GetProperty") {
    int id = 0;
    const char* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    // Goes through the same builder as the other queries, with just one name wanted. An unknown id
    // and a property the entry lacks both give no value and end in the same error, such as "label"
    // asked of a separator.
    const auto props = GVariantRef::take(item_properties(id, {name}));
    const auto value = GVariantRef::take(g_variant_lookup_value(props.get(), name, nullptr));
    if (!value) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s",
                                            name);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
  } else if (m == "Event") {
    int id = 0;
    const char* event = nullptr;
    GVariant* data = nullptr;
    guint32 time = 0;
    g_variant_get(params, "(i&svu)", &id, &event, &data, &time);
    GVariantRef::take(data);  // dropped at once: the event's data means nothing to us
    // event points into params, so it is compared before the reply is sent.
    const bool click = g_strcmp0(event, "clicked") == 0;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (click) clicked(id);
  } else if (m == "EventGroup") {
    GVariantIter* raw_events = nullptr;
    g_variant_get(params, "(a(isvu))", &raw_events);
    const GVariantIterPtr events(raw_events);
    // Clicks are gathered while the events are read and carried out after the reply, so a slow
    // menu action does not hold up the answer. With three entries, clicks on ids 2 and 9 give the
    // error list [9] and one click on 2.
    std::vector<int> clicks;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    int id = 0;
    const char* event = nullptr;
    GVariant* data = nullptr;
    guint32 time = 0;
    while (g_variant_iter_next(events.get(), "(i&svu)", &id, &event, &data, &time)) {
      GVariantRef::take(data);
      if (!has_item(id)) g_variant_builder_add(&errors, "i", id);
      else if (g_strcmp0(event, "clicked") == 0) clicks.push_back(id);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    for (int c : clicks) clicked(c);
  } else if (m == "AboutToShow") {
    // False means the layout the panel already has is still right, which holds for a menu that
    // does not change.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@ai@ai)",
                                                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          method);
  }
}

}  // namespace shell::gtk
