/*
 * Copies the fonts into a temporary folder once, points FONTCONFIG_FILE at it, and opens faces by
 * family name through the system font call, giving null when that setup failed.
 */
#include "support/font_files.h"

#include "os/os_font.h"
#include "support/font_fixture.h"
#include "support/temp_folder.h"

#include <stdlib.h>

#include <memory>

bool font_files_install()
{
    static std::unique_ptr<TempFolder> folder;
    static bool ok = false;
    // The folder is set before the copying starts, so a failed first call is remembered too: later
    // calls return false without trying again.
    if (folder) return ok;
    folder = std::make_unique<TempFolder>();
    struct Copy {
        std::string from, name;
    } copies[] = {
        {std::string(FONT_FIXTURE_DEJAVU_DIR) + "/DejaVuSans.ttf", "DejaVuSans.ttf"},
        {std::string(FONT_FIXTURE_DEJAVU_DIR) + "/DejaVuSans-Bold.ttf", "DejaVuSans-Bold.ttf"},
        {FONT_FILES_INTER_PATH, "Inter-Regular.otf"},
    };
    for (const Copy &c : copies) {
        std::string bytes = read_text_file(c.from);
        if (bytes.size() < 1000 || !write_text_file(*folder / c.name, bytes)) return false;
    }
    std::string conf = font_write_config(folder->path());
    if (conf.empty()) return false;
    setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    ok = true;
    return ok;
}

OsFont *font_files_open(const char *family, bool bold)
{
    if (!font_files_install()) return nullptr;
    OsFontDesc desc{};
    desc.family = family;
    desc.bold = bold ? 1 : 0;
    return os_font_open_system(&desc, nullptr);
}
