#pragma once
// Entries in the order they were added, each found by its name in constant
// time: a layer's prims and properties can number in the hundreds of
// thousands, and a search along the list for every name would cost minutes.
// Entries come in through add() only, so the index always matches the list;
// a short list is searched along, a longer one through a hash map of names.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarn::usd {

// The name of an entry, found by argument-dependent lookup: listName(const T&).
template <class T>
class NamedList {
public:
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    NamedList() = default;
    NamedList(const NamedList& other) : items_(other.items_) { reindex(); }
    NamedList& operator=(const NamedList& other) {
        if (this != &other) {
            items_ = other.items_;
            reindex();
        }
        return *this;
    }
    NamedList(NamedList&&) noexcept = default;
    NamedList& operator=(NamedList&&) noexcept = default;
    ~NamedList() = default;

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    T& operator[](std::size_t i) { return items_[i]; }
    const T& operator[](std::size_t i) const { return items_[i]; }
    T& front() { return items_.front(); }
    const T& front() const { return items_.front(); }
    T& back() { return items_.back(); }
    const T& back() const { return items_.back(); }
    // Whether the next add() moves the entries (and so invalidates pointers to them).
    bool full() const { return items_.size() == items_.capacity(); }

    T* find(std::string_view name) {
        if (index_) {
            auto it = index_->find(name);
            return it == index_->end() ? nullptr : &items_[it->second];
        }
        for (auto& item : items_)
            if (listName(item) == name) return &item;
        return nullptr;
    }
    const T* find(std::string_view name) const { return const_cast<NamedList*>(this)->find(name); }

    // Appends `item`, whose name the list does not hold yet (find it first).
    T& add(T item) {
        items_.push_back(std::move(item));
        if (index_)
            index_->emplace(listName(items_.back()), items_.size() - 1);
        else if (items_.size() > kSearchedAlong)
            reindex();
        return items_.back();
    }

    // Reorders the entries (a stable sort by `less`); the index follows.
    template <class Less>
    void stableSort(Less less) {
        std::stable_sort(items_.begin(), items_.end(), less);
        reindex();
    }

private:
    // Up to this many entries, a search along the list is as quick as a hash and takes no memory.
    static constexpr std::size_t kSearchedAlong = 8;

    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Index = std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>>;

    void reindex() {
        index_.reset();
        if (items_.size() <= kSearchedAlong) return;
        index_ = std::make_unique<Index>();
        index_->reserve(items_.size());
        for (std::size_t i = 0; i < items_.size(); ++i) index_->emplace(listName(items_[i]), i);
    }

    std::vector<T> items_;
    std::unique_ptr<Index> index_;
};

} // namespace tarn::usd
