#pragma once
// The toolkit's view that shows the editor, as a handle the headless editor
// passes along without knowing the toolkit. It turns back only into the type
// it was made from; any other type reads as null.
#include <typeinfo>

namespace tarn {

class SPViewHandle {
public:
    SPViewHandle() = default;
    template <class V>
    explicit SPViewHandle(V* view) : view_(view), type_(&typeid(V)) {}

    template <class V>
    operator V*() const { // NOLINT(google-explicit-constructor): reads as the toolkit's pointer
        return type_ && *type_ == typeid(V) ? static_cast<V*>(view_) : nullptr;
    }
    explicit operator bool() const { return view_ != nullptr; }

private:
    void* view_ = nullptr;
    const std::type_info* type_ = nullptr;
};

} // namespace tarn
