// ProductInfo: the product texts of the installer description.
#pragma once

#include <map>
#include <string>

enum : int {
  PI_MANUFACTURER = 0,
  PI_PRODUCT = 1,
  PI_PRODUCT_SHORT = 2,  // names the product directory of the uninstall directory
  PI_PRODUCT_CODE = 3,
  PI_VERSION = 4,
};

class ProductInfo {
 public:
  // A lookup of an id never stored inserts and returns the empty text.
  std::u16string& operator[](int id) { return texts_[id]; }
  std::u16string get(int id) const {
    auto it = texts_.find(id);
    return it == texts_.end() ? std::u16string() : it->second;
  }
  size_t size() const { return texts_.size(); }

 private:
  std::map<int, std::u16string> texts_;
};
