#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "text/attributed_string.h"

namespace tarn::text {

// The attributed text a text view shows and edits. Changes made inside an
// editing transaction are reported to observers once, when the outermost
// transaction ends; a change outside any transaction is reported at once.
class TextStorage : public AttributedString {
public:
    struct EditInfo {
        unsigned mask = 0;     // EditMask bits
        TextRange editedRange; // in the coordinates after the changes
        std::int64_t changeInLength = 0;
    };
    using Observer = std::function<void(const TextStorage&, const EditInfo&)>;

    TextStorage() = default;
    explicit TextStorage(const AttributedString& content);
    TextStorage(const TextStorage&) = delete;
    TextStorage& operator=(const TextStorage&) = delete;

    // Replaces the whole content as one change.
    void setContent(const AttributedString& content);

    void beginEditing();
    void endEditing();
    bool isEditing() const { return depth_ > 0; }

    // Returns a token for removeObserver.
    int addObserver(Observer observer);
    void removeObserver(int token);

    // RAII form of beginEditing/endEditing.
    class Transaction {
    public:
        explicit Transaction(TextStorage& s) : s_(s) { s_.beginEditing(); }
        ~Transaction() { s_.endEditing(); }
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

    private:
        TextStorage& s_;
    };

protected:
    void edited(unsigned mask, TextRange oldRange, std::int64_t newLength) override;

private:
    void notify();

    int depth_ = 0;
    EditInfo pending_;
    std::vector<std::pair<int, Observer>> observers_;
    int nextToken_ = 1;
};

} // namespace tarn::text
