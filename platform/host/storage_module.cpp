/*
 * Gives JavaScript three functions over a document store. Reading and setting aside answer
 * directly and turn a store error into a module error, while writing hands the text over and
 * settles a Promise from the store's callback. The module's one piece of state is its shared hold
 * on the store.
 */
#include "host/storage_module.h"

#include "core/app_paths.h"
#include "core/document_store.h"
#include "core/json_fields.h"

namespace tarn::host {

namespace {
// The prefix turns a store code such as NAME into the ERR_NAME that JavaScript sees.
ModuleError moduleError(const Error& e) { return ModuleError{"ERR_" + e.code, e.message}; }
} // namespace

StorageModule::StorageModule() : StorageModule(DocumentStore::forFolder(AppPaths::data() / "storage")) {}

StorageModule::StorageModule(std::shared_ptr<DocumentStore> store) : store_(std::move(store)) {}

// The last holder of the store writes what is still pending.
StorageModule::~StorageModule() = default;

ModuleDefinition StorageModule::definition() {
    return ModuleDefinition("Storage")
        .function("getItem", {arg(ArgType::String)},
                  [this](const Args& a) -> Expected<Json, ModuleError> {
                      auto text = store_->read(a.string(0));
                      if (!text) return unexpected(moduleError(text.error()));
                      // Two layers: the outer result says whether reading worked, the inner
                      // optional whether a text is stored. Missing text is null, not an error.
                      if (!*text) return Json(nullptr);
                      return Json(std::move(**text));
                  })
        // Taken off the JavaScript thread in call order; the Promise waits for the disk.
        .asyncFunction(
            "setItem", {arg(ArgType::String), arg(ArgType::String)},
            [this](const Args& a, Promise p) {
                // The callback keeps its own copy of the Promise, since it may run after this
                // function has returned.
                auto kept = store_->write(a.string(0), a.string(1), [p](const Result<void>& written) {
                    if (written)
                        p.resolve();
                    else
                        p.reject(moduleError(written.error()));
                });
                // A refusal returned by write() itself rejects at once.
                if (!kept) p.reject(moduleError(kept.error()));
            },
            Queue::Serial)
        .function("setAside", {arg(ArgType::String)}, [this](const Args& a) -> Expected<Json, ModuleError> {
            auto aside = store_->setAside(a.string(0));
            if (!aside) return unexpected(moduleError(aside.error()));
            return Json(*aside);
        });
}

} // namespace tarn::host
