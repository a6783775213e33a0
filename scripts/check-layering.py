#!/usr/bin/env python3
"""Fails when an #include or a link entry points the wrong way between libraries.

Headers are included as "<folder>/<file>.h" ("core/scheduler.h", "post/camera_post.h"):
a library's include root is the folder above it, which it shares with its
siblings (platform/, screenplay/, previs/). The shared root would let any
library reach any sibling's headers, so this check stands in for a per-library
include root: it knows each library's folder, its prefix, and the libraries it
may use, and refuses everything else.

Rules (ARCHITECTURE.md, "Libraries and layers"):
  - a library includes and links only the libraries LAYERS allows it;
  - platform/* never reaches a subsystem;
  - a subsystem reaches another only through what is shared on purpose
    (the entries in LAYERS, e.g. previs/post reads previs/wire's records);
  - QT_FREE parts have no Qt in their headers (platform/core's Qt stays in its .cpp);
  - test support (platform/testing, *_test_support.h, *_test_util.h, test_modules.h
    and the non-test sources a tarn_test lists) only from tests, which may use
    any library's; a library never links tarn_testing;
  - internal headers (INTERNAL) only from their own folder.
A library split into parts (runtime vs packages, model vs Qt backend) is given
as several units matched by file name, so a part can be held to its own rule
before the files move.

Usage: scripts/check-layering.py [repo root]   (exit 1 on a violation)
"""
import fnmatch
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))

# Units: (name, folder, file patterns). Files of a folder belong to the first
# unit whose pattern matches them. An include "prefix/file" resolves to the
# unit of folder-with-that-prefix that owns "file".
UNITS = [
    ("core", "platform/core", ["*"]),
    ("text", "platform/text", ["*"]),
    ("gpu", "platform/gpu", ["*"]),
    ("scene", "platform/scene", ["*"]),
    # The renderer, and the Qt view that shows its frames (scene_view.*).
    ("render.view", "platform/render", ["scene_view*"]),
    ("render", "platform/render", ["*"]),
    # The window-system model (tarn_ui_model, no Qt), and its Qt backend (qt_*, tarn_ui).
    ("ui.qt", "platform/ui", ["qt_*"]),
    ("ui", "platform/ui", ["*"]),
    # The JavaScript runtime: engine thread, module definitions, registry.
    ("host", "platform/host", ["module_definition.*", "native_module.*", "module_registry.*",
                               "module_host.*", "host_delegate.*", "js_*", "test_modules.h",
                               "wrong_type_test_support.h"]),
    # Native packages on top of the runtime: menu view, split view, tabs,
    # screen view controller, the application delegate adapter.
    ("host.packages", "platform/host", ["*"]),
    ("testing", "platform/testing", ["*"]),
    ("security", "platform/security", ["*"]),
    ("net", "platform/net", ["*"]),
    ("images", "platform/images", ["*"]),
    ("paint", "platform/paint", ["*"]),
    ("usd", "platform/usd", ["*"]),
    ("media", "platform/media", ["*"]),
    ("shell", "shell", ["*"]),
    ("document", "screenplay/document", ["*"]),
    # The editor's Qt side, its native view and its JavaScript module; the rest is the headless editor.
    # The pictures program shows the editor with its assistance: a composition root.
    ("editor.shots", "screenplay/editor", ["sp_editor_shots.cpp"]),
    ("editor.qt", "screenplay/editor", ["sp_qt_*", "sp_editor_shots.cpp", "tarn_screenplay_module.*",
                                        "tarn_screenplay_view.*"]),
    ("editor", "screenplay/editor", ["*"]),
    # The writing assistance: its views on Qt Widgets and the services the
    # editor is built with (sp_qt_*, sp_assist_services.*); the rest is the pure text core.
    ("assist.qt", "screenplay/assist", ["sp_qt_*", "sp_assist_services.*", "sp_assist_shots*"]),
    ("assist", "screenplay/assist", ["*"]),
    ("wire", "previs/wire", ["*"]),
    # The camera preview in a Qt window, for a person to look at.
    ("post.pictures", "previs/post", ["*_pictures.cpp"]),
    # The preview's surface, frame clock and application state on Qt; scope pictures as QImage.
    ("post.qt", "previs/post", ["post_qt_*"]),
    ("post", "previs/post", ["*"]),
    # Pictures of the entities drawn by the renderer, for a person to look at.
    ("entities.pictures", "previs/entities", ["*_pictures.cpp"]),
    ("entities", "previs/entities", ["*"]),
    ("assets", "previs/assets", ["*"]),
    ("store", "previs/store", ["*"]),
    # Fog, stage haze, weather, sky and backdrops of the previs scene.
    ("outdoor.pictures", "previs/outdoor", ["*_pictures.cpp"]),
    ("outdoor", "previs/outdoor", ["*"]),
    ("interact", "previs/interact", ["*"]),
    # Stills, animatic export (FFmpeg), thumbnails, overlay burn-in and save-as.
    ("export", "previs/export", ["*"]),
    # Ghosts, avatars, the overlay and the cut-away; people_qt_* and the pictures program are its Qt side.
    ("people.qt", "previs/people", ["people_qt_*", "*_pictures.cpp"]),
    ("people", "previs/people", ["*"]),
    # The previs scene for JavaScript: module, views, menus and the 3-D view on Qt.
    ("bridge", "previs/bridge", ["*"]),
    # Composition roots and tools: they may use any library.
    ("audio", "audio", ["*"]),
    ("lv.transport", "liveview/transport", ["*"]),
    # The live-view engine; lv_qt_* and the TarnLiveView module are its Qt and JavaScript side.
    ("lv.engine.qt", "liveview/engine", ["lv_qt_*", "tarn_live_view_*"]),
    ("lv.engine", "liveview/engine", ["*"]),
    # The network camera link: PTP/IP, the SSH layer, the Sony camera and its source.
    ("camlink", "liveview/camlink", ["*"]),
    ("lan", "lan", ["*"]),
    ("timecode", "camera/timecode", ["*"]),
    ("capture", "camera/capture", ["*"]),
    ("signin", "signin", ["*"]),
    # The sign-in showcase: its arithmetic and carousel state (no Qt); the rest is its Qt side.
    ("showcase", "showcase", ["showcase_content*", "showcase_carousel*"]),
    ("showcase.qt", "showcase", ["*"]),
    ("services", "services", ["*"]),
    ("chat.bot", "chat/bot", ["*"]),
    ("chat.list", "chat/list", ["chat_document.*", "chat_list_model.*"]),
    ("chat.list.qt", "chat/list", ["*"]),
    # The desktop widgets: the shared folder and action files both programs
    # build; the host's model (snapshot, texts, theme, timeline); its Qt view
    # layer, windows and program (wq_*, widget_host*, the pictures).
    ("widget.core", "widgets/widgetcore", ["*"]),
    # The app's side: bridge, intents, action host, TarnSharedFiles.
    ("widget.bridge", "widgets/widgetbridge", ["*"]),
    ("widget.view", "widgets/widgethost", ["wq_*", "widget_host*", "tarn_widgets_main.cpp", "*_pictures.cpp"]),
    ("widget.model", "widgets/widgethost", ["*"]),
    # Native UI components, one library per folder; the screen fixture their tests share.
    ("components.testing", "components", ["component_screen_test_util.h"]),
    ("components.settings", "components/settings-list", ["*"]),
    ("components.datepicker", "components/multi-date-picker", ["*"]),
    ("components.mesh", "components/mesh-gradient", ["*"]),
    ("components.blur", "components/variable-blur", ["*"]),
    ("components.contextmenu", "components/context-menu", ["*"]),
    ("components.titlemenu", "components/title-menu", ["*"]),
    ("components.tabgestures", "components/tab-gestures", ["*"]),
    ("components.orb", "components/orb", ["*"]),
    ("components.scrolledge", "components/scroll-edge", ["*"]),
    ("components.viewmodifiers", "components/view-modifiers", ["*"]),
    ("rich-text", "components/rich-text", ["*"]),
    ("app", "app", ["*"]),
    ("bench", "bench", ["*"]),
    ("fuzz", "fuzz", ["*"]),
]

PLATFORM = ["core", "text", "gpu", "scene", "render", "render.view", "ui", "ui.qt", "host", "host.packages"]
PLATFORM += ["security", "net"]
PLATFORM += ["images"]
PLATFORM += ["paint"]
PLATFORM += ["usd"]
PLATFORM += ["media"]
ALL_LIBS = PLATFORM + ["shell", "document", "editor", "editor.qt", "assist", "assist.qt", "wire", "post", "entities", "assets", "audio", "lv.transport", "lan", "timecode"]
ALL_LIBS += ["store"]
ALL_LIBS += ["outdoor", "outdoor.pictures"]
ALL_LIBS += ["interact"]
ALL_LIBS += ["export"]
ALL_LIBS += ["people", "people.qt"]
ALL_LIBS += ["bridge"]
ALL_LIBS += ["capture"]
ALL_LIBS += ["post.qt"]
ALL_LIBS += ["signin"]
ALL_LIBS += ["showcase", "showcase.qt"]
ALL_LIBS += ["services"]
ALL_LIBS += ["chat.bot", "chat.list", "chat.list.qt"]
ALL_LIBS += ["lv.engine", "lv.engine.qt"]
ALL_LIBS += ["camlink"]
ALL_LIBS += ["widget.core", "widget.model", "widget.view", "widget.bridge"]
ALL_LIBS += ["components.settings", "components.datepicker", "components.mesh", "components.blur", "components.contextmenu"]
ALL_LIBS += ["rich-text"]
ALL_LIBS += ["components.titlemenu", "components.tabgestures", "components.orb", "components.scrolledge"]
ALL_LIBS += ["components.viewmodifiers"]

# What each unit may include and link besides itself. Keep ARCHITECTURE.md in step.
LAYERS = {
    "core": [],
    "text": ["core"],
    "gpu": ["core"],
    "scene": ["core"],
    "render": ["core", "gpu", "scene"],
    "render.view": ["core", "gpu", "scene", "render"],
    "ui": ["core"],
    "ui.qt": ["core", "ui"],
    "host": ["core"],
    "host.packages": ["core", "ui", "ui.qt", "host"],
    "testing": ["core"],
    "security": ["core"],
    "net": ["core", "security"],
    "images": ["core"],
    "paint": [],
    "usd": ["core"],
    "media": ["core"],
    "shell": PLATFORM,
    "document": ["core", "text"],
    "editor": ["core", "text", "document"],
    "editor.qt": ["core", "text", "document", "editor", "ui", "ui.qt", "host", "host.packages"],
    "assist": ["core", "text", "document", "editor"],
    "assist.qt": ["core", "text", "document", "editor", "editor.qt", "assist", "images", "ui", "ui.qt", "host", "host.packages"],
    "wire": ["core"],
    "post": ["core", "gpu", "scene", "render", "wire"],
    "post.pictures": ["core", "gpu", "scene", "render", "wire", "post", "post.qt"],
    "post.qt": ["core", "gpu", "scene", "render", "wire", "post"],
    "entities": ["core", "scene", "wire", "assets", "usd"],
    "entities.pictures": ["core", "gpu", "scene", "render", "wire", "assets", "usd", "entities"],
    "assets": ["core", "scene", "wire", "usd"],
    "interact": ["core", "scene", "wire", "assets", "entities", "store"],
    "export": ["core", "media", "scene", "gpu", "render", "wire", "assets", "entities", "post", "store", "outdoor"],
    "people": ["core", "scene", "wire", "assets", "entities", "store"],
    "people.qt": ["core", "scene", "gpu", "render", "render.view", "wire", "assets", "entities", "store", "people"],
    "store": ["core", "scene", "gpu", "render", "wire", "assets", "entities", "post"],
    "bridge": ["core", "scene", "gpu", "render", "render.view", "wire", "assets", "entities", "post", "post.qt", "store",
               "outdoor", "interact", "people", "people.qt", "ui", "ui.qt", "host", "host.packages", "shell", "export"],
    "outdoor": ["core", "scene", "gpu", "render", "wire", "assets", "entities", "post", "store"],
    "outdoor.pictures": ["core", "scene", "gpu", "render", "wire", "assets", "entities", "post", "store", "outdoor"],
    "audio": ["core", "media", "host", "host.packages"],
    "lv.transport": ["core", "security", "net"],
    "lv.engine": ["core", "security", "net", "lv.transport"],
    "lv.engine.qt": ["core", "security", "net", "lv.transport", "lv.engine", "camlink", "ui", "ui.qt", "host", "host.packages"],
    "camlink": ["core", "security", "net", "lv.transport", "lv.engine"],
    "lan": ["core", "host", "net"],
    "timecode": ["core", "ui", "ui.qt", "host", "host.packages"],
    "capture": ["core", "ui", "ui.qt", "host", "host.packages"],
    "signin": ["core", "ui", "ui.qt", "host", "host.packages"],
    "showcase": ["core"],
    "showcase.qt": ["core", "paint", "images", "ui", "ui.qt", "host", "host.packages", "showcase"],
    "services": ["core", "host", "audio", "security"],
    "chat.bot": ["core", "ui", "ui.qt", "host", "host.packages"],
    "chat.list": ["core"],
    "rich-text": ["core", "ui", "ui.qt", "host", "host.packages"],
    "chat.list.qt": ["core", "paint", "images", "ui", "ui.qt", "host", "host.packages", "chat.bot", "chat.list"],
    "widget.core": ["core"],
    "widget.bridge": ["core", "host", "host.packages", "shell", "images", "widget.core"],
    "widget.model": ["core", "widget.core"],
    "widget.view": ["core", "images", "shell", "widget.core", "widget.model"],
    "components.testing": ["core", "ui", "ui.qt", "host", "host.packages"],
    "components.settings": ["core", "ui", "ui.qt", "host", "host.packages", "components.testing"],
    "components.datepicker": ["core", "ui", "ui.qt", "host", "host.packages", "components.testing"],
    "components.mesh": ["core", "paint", "ui", "ui.qt", "host", "host.packages", "components.testing"],
    "components.blur": ["core", "ui", "ui.qt", "host", "host.packages", "components.testing"],
    "components.contextmenu": ["core", "ui", "ui.qt", "host", "host.packages", "shell", "components.testing"],
    "components.titlemenu": ["core", "ui", "ui.qt", "host", "host.packages", "shell", "images", "components.contextmenu",
                             "components.testing", "testing"],
    "components.tabgestures": ["core", "ui", "ui.qt", "host", "host.packages", "components.testing"],
    "components.orb": ["core", "gpu", "ui", "ui.qt", "host", "host.packages", "components.testing"],
    "components.scrolledge": ["core", "ui", "ui.qt", "host", "host.packages", "components.testing"],
    "components.viewmodifiers": ["core", "ui", "ui.qt", "host", "host.packages", "components.testing"],
    "editor.shots": ALL_LIBS,
    "app": ALL_LIBS,
    "bench": ALL_LIBS,
    "fuzz": ALL_LIBS,
}

# Units with no Qt in their headers (core: none in its interface; the
# engines and the headless models: none at all in their headers).
QT_FREE = {"security", "net", "core", "text", "gpu", "scene", "render", "ui", "host", "document", "editor", "wire", "post", "entities", "assets", "lv.transport", "lan"}
QT_FREE |= {"store"}
QT_FREE |= {"export"}
QT_FREE |= {"outdoor"}
QT_FREE |= {"interact"}
QT_FREE |= {"people"}
QT_FREE |= {"assist"}
QT_FREE |= {"services"}
QT_FREE |= {"lv.engine"}
QT_FREE |= {"camlink"}
QT_FREE |= {"widget.core", "widget.model"}
# Units with no Qt in their sources either (a backend shows them).
QT_FREE_SOURCES = {"ui"}
QT_FREE |= {"paint"}
QT_FREE |= {"chat.list"}
QT_FREE |= {"showcase"}
QT_FREE_SOURCES |= {"showcase"}
QT_FREE_SOURCES |= {"paint"}
QT_FREE |= {"usd"}
QT_FREE_SOURCES |= {"usd"}
QT_FREE |= {"media"}
QT_FREE_SOURCES |= {"media"}

# Internal headers: only their own folder includes them, and they may use
# whatever the library's implementation uses.
INTERNAL = {"platform/host/js_bridge.h", "platform/gpu/gl_functions.h", "platform/gpu/device_core.h"}

# CMake targets of the units' folders (link rule).
TARGETS = {
    "tarn_core": "core", "tarn_text": "text", "tarn_gpu": "gpu", "tarn_ui_model": "ui", "tarn_ui": "ui.qt",
    "tarn_host_runtime": "host", "tarn_host": "host.packages", "tarn_testing": "testing", "tarn_shell": "shell",
    "tarn_screenplay_document": "document", "tarn_screenplay_editor_headless": "editor",
    "tarn_screenplay_editor": "editor.qt",
    "tarn_screenplay_editor_qt": "editor.qt",
    "tarn_screenplay_assist": "assist", "tarn_screenplay_assist_qt": "assist.qt", "tarn_images": "images", "tarn_paint": "paint",
    "tarn_usd": "usd",
    "tarn_media": "media",
    "tarn_scene": "scene", "tarn_render": "render", "tarn_render_view": "render.view",
    "tarn_previs_entities": "entities", "tarn_previs_assets": "assets", "tarn_audio": "audio",
    "tarn_liveview_transport": "lv.transport",
    "tarn_liveview_engine": "lv.engine", "tarn_liveview_engine_qt": "lv.engine.qt",
    "tarn_liveview_camlink": "camlink",
    "tarn_security": "security", "tarn_net": "net",
    "tarn_lan": "lan",
    "tarn_camera_timecode": "timecode",
    "tarn_camera_capture": "capture",
    "tarn_signin": "signin",
    "tarn_showcase": "showcase", "tarn_showcase_qt": "showcase.qt",
    "tarn_services": "services",
    "tarn_chat_bot": "chat.bot", "tarn_chat_list": "chat.list", "tarn_chat_list_qt": "chat.list.qt",
    "tarn_settings_list": "components.settings",
    "tarn_multi_date_picker": "components.datepicker",
    "tarn_mesh_gradient_view": "components.mesh",
    "tarn_variable_blur": "components.blur",
    "tarn_context_menu": "components.contextmenu",
    "tarn_title_menu": "components.titlemenu",
    "tarn_tab_gestures": "components.tabgestures",
    "tarn_orb": "components.orb",
    "tarn_scroll_edge": "components.scrolledge",
    "tarn_view_modifiers": "components.viewmodifiers",
    "tarn_rich_text": "rich-text",
    "tarn_previs_store": "store",
    "tarn_previs_outdoor": "outdoor",
    "tarn_previs_interact": "interact",
    "tarn_previs_export": "export",
    "tarn_previs_people": "people", "tarn_previs_people_qt": "people.qt",
    "tarn_previs_wire": "wire", "tarn_previs_post": "post",
    "tarn_previs_post_qt": "post.qt",
    "tarn_previs_bridge": "bridge",
    "tarn_widget_core": "widget.core", "tarn_widget_model": "widget.model", "tarn_widget_view": "widget.view",
    "tarn_widget_bridge": "widget.bridge",
}
# Qt modules a library target may link outside its tests.
QT_LINK_ALLOWED = {"core": {"PRIVATE_DEPS"}, "widget.model": {"PRIVATE_DEPS"}}
QT_LINK_FREE = {"security", "net", "text", "gpu", "scene", "render", "document", "wire", "post", "entities", "lv.transport"}
QT_LINK_FREE |= {"ui"}
QT_LINK_FREE |= {"paint"}
QT_LINK_FREE |= {"usd"}
QT_LINK_FREE |= {"media"}
QT_LINK_FREE |= {"lv.engine"}
QT_LINK_FREE |= {"camlink"}
QT_LINK_FREE |= {"widget.core"}

# Today's known violations, each to be removed by the split named beside it.
# (unit or file, what it reaches) -> why it is still here.
EXCEPTIONS = {
    # The app writes the widgets' pictures; its test opens them with the widget host's reader.
    ("widgets/widgetbridge/widget_image_cache_test.cpp", "widget.view"),
}

TEST_SUPPORT_NAMES = ["*_test_support.h", "*_test_util.h", "test_modules.h", "*_test_support.cpp"]
# Programs built only beside the tests (pictures for a person, benchmarks) may use test support.
TEST_TOOLS = ["bench/*", "*_pictures.cpp", "*_shots.cpp", "*_serve.cpp", "*/tarn_lv_main.cpp"]
SRC_EXT = (".h", ".hpp", ".cpp", ".cc")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
QT_TOKEN_RE = re.compile(r'^\s*#\s*include\s*<Q[A-Za-z]*>|\bQ(?:Widget|Image|Pixmap|Object|String|MainWindow)\b', re.M)


def unit_of(folder, name):
    for unit, f, patterns in UNITS:
        if f == folder and any(fnmatch.fnmatch(name, p) for p in patterns):
            return unit
    return None


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def cmake_calls(text, func):
    for m in re.finditer(r"\b" + func + r"\s*\(", text):
        depth, i = 1, m.end()
        while depth and i < len(text):
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        args = re.sub(r"#[^\n]*", "", text[m.end():i - 1]).split()
        yield args


def main():
    folders = sorted({f for _, f, _ in UNITS})
    prefix_to_folder = {os.path.basename(f): f for f in folders}
    errors = []

    def allowed(src_unit, dst_unit):
        return dst_unit == src_unit or dst_unit in LAYERS.get(src_unit, [])

    def excused(path, what):
        return (path, what) in EXCEPTIONS

    # Test sources that are not *_test.cpp (shared references) count as test support.
    test_support = set()
    for folder in folders:
        cm = os.path.join(ROOT, folder, "CMakeLists.txt")
        if not os.path.exists(cm):
            continue
        for args in cmake_calls(open(cm, encoding="utf-8").read(), "tarn_test"):
            for a in args:
                if a.endswith(".cpp") and not a.endswith("_test.cpp"):
                    test_support.add(f"{folder}/{a}")
                    test_support.add(f"{folder}/{a[:-4]}.h")

    def is_test_support(path):
        name = os.path.basename(path)
        return (path.startswith("platform/testing/") or path in test_support
                or any(fnmatch.fnmatch(name, p) for p in TEST_SUPPORT_NAMES))

    def is_test(path):
        return (path.endswith("_test.cpp") or is_test_support(path)
                or any(fnmatch.fnmatch(path, p) for p in TEST_TOOLS))

    # Every library folder must be known, so a new one gets its rule.
    for group in ["platform", "screenplay", "previs", "liveview", "camera", "chat", "widgets", "components"]:
        gdir = os.path.join(ROOT, group)
        if os.path.isdir(gdir):
            for sub in sorted(os.listdir(gdir)):
                if os.path.exists(os.path.join(gdir, sub, "CMakeLists.txt")) and f"{group}/{sub}" not in folders:
                    errors.append(f"{group}/{sub}: library folder without a layer rule in scripts/check-layering.py")
    # Top-level subsystem folders (audio, lan, camera, ...) too.
    for sub in sorted(os.listdir(ROOT)):
        if (sub not in ("platform", "screenplay", "previs", "liveview", "camera", "chat", "widgets", "components", "app",
                        "bench", "fuzz", "build")
                and not sub.startswith(".")
                and os.path.exists(os.path.join(ROOT, sub, "CMakeLists.txt")) and sub not in folders):
            errors.append(f"{sub}: library folder without a layer rule in scripts/check-layering.py")

    used_exceptions = set()
    for folder in folders:
        fdir = os.path.join(ROOT, folder)
        if not os.path.isdir(fdir):
            continue
        for name in sorted(os.listdir(fdir)):
            if not name.endswith(SRC_EXT):
                continue
            path = f"{folder}/{name}"
            src = unit_of(folder, name)
            text = strip_comments(open(os.path.join(fdir, name), encoding="utf-8", errors="replace").read())
            for m in INCLUDE_RE.finditer(text):
                kind, inc = m.group(1), m.group(2)
                line = text[:m.end()].count("\n") + 1
                if kind != '"' or "/" not in inc:
                    continue
                prefix, rest = inc.split("/", 1)
                dst_folder = prefix_to_folder.get(prefix)
                if dst_folder is None:
                    continue
                dst = unit_of(dst_folder, rest)
                target_path = f"{dst_folder}/{rest}"
                if (dst == "testing" or is_test_support(target_path)) and not is_test(path):
                    errors.append(f"{path}:{line}: includes test support \"{inc}\" outside a test")
                    continue
                if target_path in INTERNAL and folder != dst_folder:
                    errors.append(f"{path}:{line}: includes \"{inc}\", internal to {dst_folder}")
                    continue
                if dst == "testing" or (is_test(path) and folder == dst_folder):
                    continue  # a test sees every part of its own library
                if is_test(path) and is_test_support(target_path):
                    continue  # and reuses another library's test fixtures (built into the test)
                if is_test(path) and any(allowed(u, dst) for u, f, _ in UNITS if f == folder):
                    continue  # and what any part of it may use
                if not allowed(src, dst):
                    if excused(path, dst):
                        used_exceptions.add((path, dst))
                    else:
                        errors.append(f"{path}:{line}: {src} may not include \"{inc}\" ({dst}); allowed: "
                                      f"{', '.join(LAYERS.get(src, [])) or 'nothing'}")
            if (src in QT_FREE and (name.endswith((".h", ".hpp")) or src in QT_FREE_SOURCES) and not is_test(path)
                    and path not in INTERNAL):
                m = QT_TOKEN_RE.search(text)
                if m:
                    if excused(path, "Qt"):
                        used_exceptions.add((path, "Qt"))
                    else:
                        line = text[:m.end()].count("\n") + 1
                        errors.append(f"{path}:{line}: Qt in the interface of {src} ({m.group(0).strip()})")

        # Link rule: the folder's library target and what it links.
        cm = os.path.join(fdir, "CMakeLists.txt")
        if not os.path.exists(cm):
            continue
        ctext = open(cm, encoding="utf-8").read()
        for args in cmake_calls(ctext, "tarn_library"):
            target, section, entries = args[0], None, []
            for a in args[1:]:
                if a in ("SOURCES", "DEPS", "PRIVATE_DEPS"):
                    section = a
                elif section in ("DEPS", "PRIVATE_DEPS"):
                    entries.append((section, a))
            src = TARGETS.get(target)
            if src is None:
                errors.append(f"{folder}/CMakeLists.txt: library {target} has no layer rule in scripts/check-layering.py")
                continue
            for section, dep in entries:
                if dep == "tarn_testing":
                    errors.append(f"{folder}/CMakeLists.txt: {target} links tarn_testing (tests only)")
                elif dep in TARGETS:
                    # A target links whole libraries; includes hold each part to its own rule.
                    dst = TARGETS[dep]
                    if not any(allowed(u, dst) for u, f, _ in UNITS if f == folder):
                        if excused(target, dep):
                            used_exceptions.add((target, dep))
                        else:
                            errors.append(f"{folder}/CMakeLists.txt: {target} may not link {dep}")
                elif dep.startswith("Qt6::"):
                    if src in QT_LINK_ALLOWED and section not in QT_LINK_ALLOWED[src]:
                        errors.append(f"{folder}/CMakeLists.txt: {target} links {dep} publicly (Qt stays private here)")
                    elif src in QT_LINK_FREE:
                        if excused(target, dep):
                            used_exceptions.add((target, dep))
                        else:
                            errors.append(f"{folder}/CMakeLists.txt: {target} may not link {dep}")

    stale = [k for k in EXCEPTIONS if k not in used_exceptions]
    for k in stale:
        errors.append(f"exception {k} is no longer needed: remove it from scripts/check-layering.py")

    if errors:
        print("Layering check failed:", file=sys.stderr)
        for e in errors:
            print("  " + e, file=sys.stderr)
        return 1
    print(f"Layering check: {len(folders)} folders clean ({len(EXCEPTIONS)} known exceptions to split)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
