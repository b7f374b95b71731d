/*
 * Gives the editor factory callbacks that ask the data module at each call, so editors see its
 * current sources and code lists; only the money format is fixed when the context is made.
 */
#include "ui/editor_context.h"

#include "data/data_catalogue.h"
#include "platform/dataset/string_list.h"

namespace tvui {

tvwidgets::TEditorContext EditorContextOf(tvdata::TDataModuleData& module) {
  return {.DataSource = [&module](const std::string& name) { return module.DataSource(name); },
          .DataSet = [&module](const std::string& name) -> tvds::TDataSet* { return module.DataSet(name); },
          .CodeItems =
              [&module](const std::string& type) {
                // The module fills its own list type, copied here in the same order.
                tvds::TStringList list;
                module.ListCodeDescriptions(type, list);
                std::vector<std::string> items;
                for (int i = 0; i < list.Count(); ++i) items.push_back(list[i]);
                return items;
              },
          .Money = tvdata::MoneyFormatOf(tvdata::CurrencySettings())};
}

}  // namespace tvui
