/*
 * Pins down the Czech phrases and the split between what a person sees and what the log keeps. The
 * first test walks through the errno and picture codes by themselves. The second builds whole
 * errors while a ScopedLogCapture is active, then compares the message exactly and searches the
 * captured log for the path, system text and call name.
 */
#include "core/system_error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "core/logger.h"

using namespace tarn;

namespace {

const Logger& systemErrorTestLog() {
    // Static, so the returned reference stays valid for every caller.
    static const Logger log("cz.tarn.app", "system-error-test");
    return log;
}

// Czech text of ours: none of strerror's English words.
bool soundsEnglish(const std::string& text) {
    // The search is case-sensitive and matches parts of words, so a new Czech phrase must not
    // contain any of these fragments; the space in "No " keeps it from matching words that merely
    // begin with those letters.
    for (const char* word : {"No ", "such", "denied", "Permission", "space", "Read-only", "error", "Unknown"}) {
        if (text.find(word) != std::string::npos) return true;
    }
    return false;
}

} // namespace

TEST(SystemErrorText, ErrnoAndPictureErrorsReadInCzech) {
    const struct {
        int err;
        const char* text;
    } errnos[] = {
        {EACCES, "chybí oprávnění"},
        {EPERM, "chybí oprávnění"},
        {ENOENT, "soubor nebo složka neexistuje"},
        {ENOSPC, "na disku není dost místa"},
        {EDQUOT, "na disku není dost místa"},
        {EROFS, "disk je jen pro čtení"},
        {EISDIR, "na místě souboru je složka"},
        {ELOOP, "cesta vede přes symbolický odkaz"},
        {EIO, "disk hlásí chybu čtení nebo zápisu"},
        {EMFILE, "je otevřeno příliš mnoho souborů"},
        {ECONNREFUSED, "druhá strana spojení odmítla"},
        {EHOSTUNREACH, "zařízení v síti není dosažitelné"},
        {9999, "systémová chyba č. 9999"},
    };
    // The table includes pairs that share a phrase, such as ENOSPC and EDQUOT, and 9999, which
    // reaches the numbered fallback.
    for (const auto& c : errnos) {
        EXPECT_EQ(systemErrorText(c.err), c.text) << std::strerror(c.err);
    }
    // Every errno the system knows gets Czech, never strerror's text.
    for (int err = 1; err < 134; ++err) {
        EXPECT_FALSE(soundsEnglish(systemErrorText(err))) << err << ": " << systemErrorText(err);
    }

    const struct {
        int readerError; // QImageReader::ImageReaderError
        const char* text;
    } pictures[] = {
        {0, "obrázek nejde přečíst"}, {1, "soubor neexistuje"},
        {2, "soubor nejde přečíst"},  {3, "tento formát obrázku neumíme číst"},
        {4, "obrázek je poškozený"},
    };
    for (const auto& c : pictures) EXPECT_EQ(imageReadErrorText(c.readerError), c.text) << c.readerError;
}

// The one place a module's rejection passes: Czech for the person, the
// system's own words and the path for the log.
TEST(SystemErrorText, RejectionShowsCzechAndLogsTheSystemsTextAndPath) {
    // Must exist before the first error is built, because the logging happens inside that call.
    ScopedLogCapture capture;
    const Error e = systemError("E_INSTALL", "Aktualizaci nelze uložit", "/home/jana/.cache/tarn/x.zip", ENOSPC,
                                systemErrorTestLog());
    EXPECT_EQ(e.code, "E_INSTALL");
    // The exact comparison also proves that neither the path nor strerror's text got into the
    // message.
    EXPECT_EQ(e.message, "Aktualizaci nelze uložit: na disku není dost místa");
    EXPECT_TRUE(capture.contains("/home/jana/.cache/tarn/x.zip"));
    EXPECT_TRUE(capture.contains(std::strerror(ENOSPC)));

    // Reader error 4 selects the phrase for damaged data, while the reader's own English text
    // should turn up only in the log.
    const Error picture = imageReadError("ERR_FILE", "Obrázek nelze přečíst", "/tmp/broken.png", 4,
                                         "Unable to read image data", systemErrorTestLog());
    EXPECT_EQ(picture.message, "Obrázek nelze přečíst: obrázek je poškozený");
    EXPECT_TRUE(capture.contains("Unable to read image data"));
    EXPECT_TRUE(capture.contains("/tmp/broken.png"));

    const Error noPath = systemError("E_DOWNLOAD", "Zápis selhal", {}, EIO, systemErrorTestLog());
    EXPECT_EQ(noPath.message, "Zápis selhal: disk hlásí chybu čtení nebo zápisu");
    // With an empty path the colon follows the description directly, with no parentheses between
    // them.
    EXPECT_TRUE(capture.contains(std::string("Zápis selhal: ") + std::strerror(EIO)));

    // The call the system refused is named in the log beside the path, never on the screen.
    const struct {
        const char* path;
        const char* call;
        const char* logged;
    } calls[] = {
        {"/dev/video0", "VIDIOC_S_FMT", "Formát nejde nastavit (/dev/video0, VIDIOC_S_FMT): "},
        {"", "VIDIOC_DQBUF", "Formát nejde nastavit (VIDIOC_DQBUF): "},
    };
    for (const auto& c : calls) {
        const Error refused = systemError("V4L2", "Formát nejde nastavit", c.path, EBUSY, systemErrorTestLog(), c.call);
        EXPECT_EQ(refused.message, "Formát nejde nastavit: soubor právě používá jiný program") << c.call;
        // The capture still holds the earlier lines, so each expected text includes its own call
        // name and cannot be satisfied by the other row.
        EXPECT_TRUE(capture.contains(std::string(c.logged) + std::strerror(EBUSY))) << c.call;
    }
}
