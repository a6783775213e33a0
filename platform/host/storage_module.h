#pragma once
// The host's storage package for the JavaScript bundle, "Storage": text kept
// by name across runs, one file per name in the data folder's "storage"
// folder (core/document_store.h).
//   getItem(name)        the text, or null when none is stored; throws
//                        "ERR_DAMAGED" (the file was set aside, the message
//                        names it) or "ERR_UNREADABLE"
//   setItem(name, text)  a Promise settled once the text (or a later one of
//                        the name) is on disk; the text is kept from the
//                        call on, and written before the host ends
//   setAside(name)       moves the stored file aside (the bundle could not
//                        use it) and answers its new name
#include <filesystem>
#include <memory>

#include "host/native_module.h"

namespace tarn {
class DocumentStore;
} // namespace tarn

namespace tarn::host {

class StorageModule : public NativeModule {
public:
    StorageModule();
    explicit StorageModule(std::shared_ptr<DocumentStore> store);
    ~StorageModule() override;

    ModuleDefinition definition() override;

private:
    std::shared_ptr<DocumentStore> store_;
};

} // namespace tarn::host
