/*
 * Runs the storage module inside a real JavaScript runtime over a temporary folder. One fixture
 * plays one run of the host, so destroying it and making another on the same folder plays a
 * restart. The tests check that pending text survives this and that unusable files are moved
 * aside.
 */
#include "host/storage_module.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/document_store.h"
#include "host/js_runtime.h"
#include "host/test_modules.h"
#include "testing/temp_dir.h"

using namespace tarn;
using namespace tarn::host;

namespace {
// The runtime is declared after the registry it is built from, so it is destroyed first.
struct StorageRuntime {
    ModuleRegistry registry;
    std::unique_ptr<JSRuntime> rt;
    explicit StorageRuntime(const std::filesystem::path& folder) {
        registry.registerModule("Storage", [folder] {
            // The 10 is the delay before a write, long enough for the text to be still pending
            // when the first test ends its run.
            return std::make_unique<StorageModule>(std::make_shared<DocumentStore>(folder, 10));
        });
        rt = std::make_unique<JSRuntime>(registry, nullptr);
    }
    std::string eval(const std::string& code) { return test::evalScript(*rt, code); }
};
// A missing file gives an empty string, because the unopened stream has nothing to read.
std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
} // namespace

// The bundle hands its text over and goes on; the host ending writes it,
// and the next run reads it back.
TEST(StorageModule, TextHandedOverIsThereInTheNextRun) {
    testutil::TempDir dir;
    {
        StorageRuntime r(dir / "storage");
        EXPECT_EQ(r.eval("Tarn.modules.Storage.getItem('komentar') === null"), "true");
        EXPECT_EQ(r.eval("var settled = ''; Tarn.modules.Storage.setItem('komentar', 'Ahoj, Jano')"
                         ".then(() => settled = 'ok', (e) => settled = e.code); 'ok'"),
                  "ok");
        // The Promise must stay open while the text is not yet on disk.
        EXPECT_EQ(r.eval("settled"), "") << "ten seconds to the write";
        // The script has to answer "ok": a bad name must reject the Promise, not throw from the
        // call.
        EXPECT_EQ(r.eval("try { Tarn.modules.Storage.setItem('../venku', 'x').catch((e) => settled = e.code);"
                         " 'ok' } catch (e) { e.code }"),
                  "ok");
        EXPECT_TRUE(test::waitUntil([&] { return r.eval("settled") == "ERR_NAME"; }));
    }
    // The runtime went with the block above, well before the delay was over, so this text was
    // written by the shutdown.
    EXPECT_EQ(fileText(dir / "storage" / "komentar"), "Ahoj, Jano");
    StorageRuntime again(dir / "storage");
    EXPECT_EQ(again.eval("Tarn.modules.Storage.getItem('komentar')"), "Ahoj, Jano");
}

TEST(StorageModule, ADamagedFileIsSetAsideAndTheBundleToldInCzech) {
    testutil::TempDir dir;
    std::filesystem::create_directory(dir / "storage");
    // These bytes are not valid UTF-8. The second file is readable text but broken JSON, which
    // getItem would not object to.
    std::ofstream(dir / "storage" / "scenar", std::ios::binary) << "\xff\xfe";
    std::ofstream(dir / "storage" / "komentar") << "{nedopsaný";
    StorageRuntime r(dir / "storage");
    const std::string damaged = r.eval("try { Tarn.modules.Storage.getItem('scenar'); 'read' } catch (e) { e.code + "
                                       "'|' + e.message }");
    // rfind with position 0 matches at the start alone, so this checks a prefix and leaves the
    // rest of the new file name open.
    EXPECT_EQ(damaged.rfind("ERR_DAMAGED|Uložená data nešla přečíst. Soubor zůstal stranou jako „scenar.damaged-", 0),
              0u)
        << damaged;
    // The failed read has already moved the file, so the name now counts as not stored.
    EXPECT_EQ(r.eval("Tarn.modules.Storage.getItem('scenar') === null"), "true");
    // Text the bundle cannot use: it asks for it to be set aside.
    EXPECT_EQ(r.eval("Tarn.modules.Storage.setAside('komentar').startsWith('komentar.damaged-')"), "true");
    EXPECT_EQ(r.eval("Tarn.modules.Storage.getItem('komentar') === null"), "true");
    EXPECT_EQ(r.eval("try { Tarn.modules.Storage.setAside('komentar') } catch (e) { e.code }"), "ERR_MISSING");
}
