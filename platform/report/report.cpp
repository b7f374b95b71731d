/*
 * Builds a report from a template: Load creates the databases, tables and queries, and Prepare
 * lays the bands out into pages of positioned primitives. The layout walks the master rows, opens
 * and closes groups as their conditions change, and sends each body band through PrintBand, which
 * measures it, breaks the page if needed and then places it. TReport is itself the evaluation
 * context, so expressions read the current row, page and totals directly. FState holds the running
 * layout and exists just while Prepare runs. A template that shows the total page count is laid
 * out twice.
 */
#include "platform/report/report.h"

#include <QDate>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>

#include <chrono>

#include "platform/dataset/dates.h"
#include "platform/dataset/text.h"
#include "platform/report/rich_text.h"
#include "platform/report/text_metrics.h"
#include "platform/widgets/text_bridge.h"

namespace tvreport {

namespace {

// The lines a text takes in `width` points: its own line breaks, and with wrapping the words that
// fit. Each word is measured once and a line's width is the sum of its words and blanks, so the
// work is linear in the text however many words a line holds.
std::vector<std::string> BreakLines(const std::string& text, const TFontDef& def, double width, bool wrap) {
  // The result holds at least one line, even for an empty text, so an empty text object still
  // measures one line high.
  std::vector<std::string> lines;
  const QFontMetricsF metrics(QtFont(def), &PointDevice());
  const double blankWidth = wrap ? metrics.horizontalAdvance(QStringLiteral(" ")) : 0;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Drops the carriage return of a CRLF line break, which would otherwise be measured and
    // printed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!wrap) {
      lines.push_back(line);
    } else {
      std::string current;
      double currentWidth = 0;
      size_t pos = 0;
      // The test includes the position at the end, so an empty line still passes through once.
      while (pos <= line.size()) {
        size_t blank = line.find(' ', pos);
        if (blank == std::string::npos) blank = line.size();
        const std::string word = line.substr(pos, blank - pos);
        const double wordWidth = word.empty() ? 0 : metrics.horizontalAdvance(tvwidgets::TextToQString(word));
        // The test needs something on the line already, so a word wider than the whole width
        // stands on a line of its own and is not cut.
        if (!current.empty() && currentWidth + blankWidth + wordWidth > width) {
          lines.push_back(current);
          current = word;
          // Taking the word whenever the line is still empty also drops leading blanks when
          // wrapping.
          currentWidth = wordWidth;
        } else if (current.empty()) {
          current = word;
          currentWidth = wordWidth;
        } else {
          current += ' ';
          current += word;
          currentWidth += blankWidth + wordWidth;
        }
        pos = blank + 1;
      }
      lines.push_back(current);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

double LineHeight(const TFontDef& def) { return QFontMetricsF(QtFont(def), &PointDevice()).lineSpacing(); }

// Null is tested before the type, so a null number stays null and prints as nothing instead of 0.
// Times become date values too, and types not listed are read as text.
TReportValue ValueOfField(const tvds::TField& field) {
  if (field.IsNull()) return {};
  using F = tvds::TFieldType;
  switch (field.DataType()) {
    case F::ftBoolean:
      return TReportValue::FromBool(field.AsBoolean());
    case F::ftSmallint:
    case F::ftInteger:
    case F::ftWord:
    case F::ftLargeint:
    case F::ftAutoInc:
    case F::ftFloat:
    case F::ftCurrency:
    case F::ftBCD:
      return TReportValue::FromNumber(field.AsFloat());
    case F::ftDate:
    case F::ftTime:
    case F::ftDateTime:
      return TReportValue::FromDate(field.AsDateTime());
    default:
      return TReportValue::FromText(field.AsString());
  }
}

// Searches the arguments of aggregates as well, unlike CollectAggregates.
bool UsesTotalPages(const TExprNode& node) {
  if (node.Op == TExprOp::TotalPages) return true;
  for (const auto& arg : node.Args)
    if (UsesTotalPages(*arg)) return true;
  return false;
}

}  // namespace

struct TReport::TLayoutState {
  int TotalPages = 0;
  double Top = 0, Bottom = 0, Left = 0;  // the printable area of a page, points
  // Where the next band goes, in points from the top of the page.
  double Y = 0;
  bool PageOpen = false;
  // True once a band has gone through PrintBand on this page. Titles and headers do not set it, so
  // a page holding nothing else is not broken off.
  bool PageHasBody = false;
  // Aggregates of the footer and summary bands, by node; the bands that accumulate them now.
  std::map<const TExprNode*, TAggregateState> Totals;
  std::map<int, std::vector<const TExprNode*>> BandAggregates;
  // Indexes of the footers of open groups, plus the summary, which stays in for the whole run.
  std::vector<int> Accumulating;
  // The group header bands of the groups open now, outermost first.
  std::vector<int> OpenGroups;
};

TReport::TReport() : RichTextHeight(RichTextBlockHeight) {}
TReport::~TReport() = default;

void TReport::LoadFromFile(const std::string& path) { Load(ReadTemplateFile(path)); }

void TReport::Load(TReportTemplate report) {
  // Queries and tables go before the databases, because they hold pointers to them. FQueries holds
  // plain pointers into FQueryObjects and is emptied with it.
  FQueries.clear();
  FQueryObjects.clear();
  FTables.clear();
  FDatabases.clear();
  // Queries of the previous template are gone: the next one created takes the slot.
  ClearFirstQuery();
  FTemplate = std::move(report);
  // Values set earlier are discarded here, so a caller that overrides a variable must do so after
  // Load.
  FVariables.clear();
  for (const TVariableDef& variable : FTemplate.Variables) SetVariable(variable.Name, variable.Expression);
  FLoading = true;
  // Both maps grow as the loop goes and hold just the objects seen so far. Since an object is
  // added after its master is looked up, it cannot become its own master or form a ring. Tables
  // and queries share one map, so either can be master to the other.
  std::map<std::string, TReportDEZIVADatabase*> databases;
  std::map<std::string, tvds::TDataSource*> sources;
  for (const TDataObjectDef& def : FTemplate.DataObjects) {
    const std::string key = tvds::UpperCase1252(def.Name);
    // Objects refer only to objects declared before them.
    auto declaredBefore = [&](const auto& objects, const std::string& name, const char* what) {
      const auto it = objects.find(tvds::UpperCase1252(name));
      if (it == objects.end())
        throw ETemplateError(FTemplate.FileName, def.Pos.Line, def.Pos.Column,
                             std::string("The ") + what + " \"" + name + "\" must be declared before \"" + def.Name + "\"");
      return it->second;
    };
    TReportDEZIVADatabase* database = def.Database.empty() ? nullptr : declaredBefore(databases, def.Database, "database");
    switch (def.Kind) {
      case TDataObjectKind::Database: {
        auto object = std::make_unique<TReportDEZIVADatabase>();
        object->SetName(def.Name);
        if (!def.DatabaseName.empty()) object->SetDatabaseName(def.DatabaseName);
        if (!def.Directory.empty()) object->SetDirectory(def.Directory);
        databases[key] = object.get();
        FDatabases.push_back(std::move(object));
        break;
      }
      case TDataObjectKind::Table: {
        auto object = std::make_unique<TReportDEZIVATable>();
        object->SetName(def.Name);
        object->SetDatabase(database);
        object->Table().SetTableName(def.TableName);
        if (!def.IndexName.empty()) object->Table().SetIndexName(def.IndexName);
        if (!def.Master.empty()) {
          object->Table().SetMasterSource(declaredBefore(sources, def.Master, "master"));
          object->Table().SetMasterFields(def.MasterFields);
        }
        sources[key] = &object->Source();
        FTables.push_back(std::move(object));
        break;
      }
      case TDataObjectKind::Query: {
        auto object = std::make_unique<TReportDEZIVAQuery>();
        object->SetName(def.Name);
        object->SetDatabase(database);
        object->SetSQL(def.SQL);
        object->ReportParams() = def.Params;
        // Makes this report the query's host; EvaluateForQuery is where it evaluates expressions
        // for a query.
        object->SetHost(this);
        if (!def.Master.empty()) {
          object->Query().SetDataSource(declaredBefore(sources, def.Master, "master"));
        }
        sources[key] = &object->Source();
        // The plain pointer is taken before the object is moved into its owning list; the move
        // does not change its address.
        FQueries.push_back(object.get());
        FQueryObjects.push_back(std::move(object));
        break;
      }
    }
  }
  // Applied again now that the template is in: the databases have their names.
  for (auto& table : FTables) table->ApplyDatabase();
  for (auto& query : FQueryObjects) query->ApplyDatabase();
  FUsesTotalPages = false;
  for (const TBandDef& band : FTemplate.Bands)
    for (const TObjectDef& object : band.Objects)
      for (const TTextPart& part : object.Parts)
        if (part.IsExpression && UsesTotalPages(*part.Expression.Root)) FUsesTotalPages = true;
  FLoading = false;
}

TReportDEZIVAQuery* TReport::FindQuery(const std::string& name) const {
  for (TReportDEZIVAQuery* query : FQueries)
    if (tvds::SameText(query->Name(), name)) return query;
  return nullptr;
}

void TReport::SetVariable(const std::string& name, const std::string& expression) {
  FVariables[tvds::UpperCase1252(name)] = expression;
}

std::string TReport::GetVariable(const std::string& name) const {
  const auto it = FVariables.find(tvds::UpperCase1252(name));
  return it == FVariables.end() ? "" : it->second;
}

// The stored text is parsed and evaluated at each read, so a variable follows the current row and
// may use other variables.
TReportValue TReport::Variable(const std::string& name) {
  const auto it = FVariables.find(tvds::UpperCase1252(name));
  if (it == FVariables.end()) throw EReportExpressionError("Unknown variable \"" + name + "\"");
  if (it->second.empty()) return {};
  // A variable that reaches itself again would never end.
  if (FVariableDepth >= 32) throw EReportExpressionError("The variable \"" + name + "\" refers to itself");
  ++FVariableDepth;
  try {
    const TReportValue value = Evaluate(ParseExpression(it->second), *this);
    --FVariableDepth;
    return value;
  } catch (...) {
    // The count must drop on failure too, or later reads would start with part of the limit used
    // up.
    --FVariableDepth;
    throw;
  }
}

TReportValue TReport::EvaluateForQuery(TReportDEZIVAQuery&, const TExpression& expression) {
  return Evaluate(expression, *this);
}

// Queries are searched first, so a query hides a table of the same name.
tvds::TDataSet* TReport::DataSetOf(const std::string& name) const {
  for (const auto& query : FQueryObjects)
    if (tvds::SameText(query->Name(), name)) return &query->Query();
  for (const auto& table : FTables)
    if (tvds::SameText(table->Name(), name)) return &table->Table();
  return nullptr;
}

TReportValue TReport::Field(const std::string& dataObject, const std::string& field) {
  tvds::TDataSet* dataSet = DataSetOf(dataObject);
  if (!dataSet) throw EReportExpressionError("Unknown data object \"" + dataObject + "\"");
  // A closed data set gives null, while an unknown object or field is an error.
  if (!dataSet->Active()) return {};
  const tvds::TField* found = dataSet->FindField(field);
  if (!found) throw EReportExpressionError("The data object \"" + dataObject + "\" has no field \"" + field + "\"");
  return ValueOfField(*found);
}

TReportValue TReport::PageNumber() {
  // Counts the pages begun so far. NewPage adds its page before placing any band, so this is
  // already right for the title and header; outside a layout it is 0.
  return TReportValue::FromNumber(FState ? static_cast<double>(FPrepared.Pages.size()) : 0);
}

TReportValue TReport::TotalPages() { return TReportValue::FromNumber(FState ? FState->TotalPages : 0); }

TReportValue TReport::Today() {
  // A clock supplied by the caller takes the place of the system date.
  if (Clock) return TReportValue::FromDate(Clock());
  const QDate today = QDate::currentDate();
  return TReportValue::FromDate(tvds::EncodeDate(today.year(), today.month(), today.day()));
}

TReportValue TReport::AggregateValue(const TExprNode& node) {
  if (FState) {
    // Looked up by the address of the node. Totals are kept just for nodes collected from group
    // footers and the summary, so an aggregate in another band reaches the base method and raises
    // its error.
    const auto it = FState->Totals.find(&node);
    if (it != FState->Totals.end()) return it->second.Result(node.Aggregate);
  }
  return TReportEvalContext::AggregateValue(node);
}

// Turns an expression error into a template error that carries the file name and the position of
// the object.
TReportValue TReport::Eval(const TExpression& e, const TObjectDef& at) {
  try {
    return Evaluate(e, *this);
  } catch (const EReportExpressionError& error) {
    throw ETemplateError(FTemplate.FileName, at.Pos.Line, at.Pos.Column, error.what());
  }
}

// The object's display format is applied to each expression part separately; literal parts stay as
// written.
std::string TReport::TextOf(const TObjectDef& object) {
  std::string text;
  for (const TTextPart& part : object.Parts)
    text += part.IsExpression ? FormatValue(Eval(part.Expression, object), object.Format, object.FormatText, Currency)
                              : part.Literal;
  return text;
}

void TReport::OpenDataObjects() {
  // Everything is closed before anything opens, so each layout pass starts from freshly opened
  // data.
  for (auto& query : FQueryObjects) query->Close();
  for (auto& table : FTables) table->Table().Close();
  // Masters are declared before their details, so they open first.
  for (const TDataObjectDef& def : FTemplate.DataObjects) {
    if (def.Kind == TDataObjectKind::Query) {
      TReportDEZIVAQuery* query = FindQuery(def.Name);
      try {
        // An expression error raised while the query opens is reported at the query's place in the
        // template.
        query->Open();
      } catch (const EReportExpressionError& error) {
        throw ETemplateError(FTemplate.FileName, def.Pos.Line, def.Pos.Column, error.what());
      }
    } else if (def.Kind == TDataObjectKind::Table) {
      DataSetOf(def.Name)->Open();
    }
  }
}

// Places the band's objects at `y` (or only measures them); the band's height in points.
double TReport::PlaceBand(int bandIndex, bool measureOnly, double y) {
  const TBandDef& band = FTemplate.Bands[static_cast<size_t>(bandIndex)];
  double height = MmToPoints(band.Height);
  // Points at the last page, so a page must exist before anything is placed; no page is added
  // while the band is being filled.
  TPreparedPage* page = measureOnly ? nullptr : &FPrepared.Pages.back();
  const double left = FState->Left;
  for (const TObjectDef& object : band.Objects) {
    TPrimitive item;
    item.Band = bandIndex;
    item.X = left + MmToPoints(object.Left);
    item.Y = y + MmToPoints(object.Top);
    item.Width = MmToPoints(object.Width);
    item.Height = MmToPoints(object.Height);
    item.Font = object.Font;
    item.Align = object.Align;
    item.Frame = object.Frame;
    item.LineWidth = object.LineWidth;
    switch (object.Kind) {
      case TObjectKind::Text: {
        // The text is evaluated when measuring too, so a measured height holds for the row that is
        // current at that moment.
        const std::vector<std::string> lines = BreakLines(TextOf(object), object.Font, item.Width, object.WordWrap);
        const double lineHeight = LineHeight(object.Font);
        const double needed = lineHeight * static_cast<double>(lines.size());
        // Grow can enlarge the box but not shrink it. Without it the box keeps its size and the
        // lines that run past it are still placed.
        if (object.Grow && needed > item.Height) item.Height = needed;
        if (page) {
          // Each line becomes a primitive of its own: at y 100 with a line height of 12 they stand
          // at 100, 112 and 124. The frame is switched off for them and added once afterwards
          // around the whole box.
          for (size_t i = 0; i < lines.size(); ++i) {
            TPrimitive run = item;
            run.Text = lines[i];
            run.Y = item.Y + lineHeight * static_cast<double>(i);
            run.Height = lineHeight;
            run.Frame = false;
            page->Items.push_back(std::move(run));
          }
          if (object.Frame) {
            TPrimitive frame = item;
            frame.Kind = TPrimitiveKind::Rectangle;
            page->Items.push_back(std::move(frame));
          }
        }
        break;
      }
      case TObjectKind::RichText: {
        item.Kind = TPrimitiveKind::RichText;
        item.Text = Eval(object.Expression, object).AsText();
        double needed = 0;
        // With no height function set, the text is measured as plain wrapped lines.
        if (RichTextHeight) {
          needed = RichTextHeight(item.Text, item.Width, object.Font);
        } else {
          needed = LineHeight(object.Font) * static_cast<double>(BreakLines(item.Text, object.Font, item.Width, true).size());
        }
        if (object.Grow && needed > item.Height) item.Height = needed;
        if (page) page->Items.push_back(item);
        break;
      }
      case TObjectKind::Picture: {
        item.Kind = TPrimitiveKind::Picture;
        if (!object.File.empty()) {
          item.PictureFile = object.File;
          // A picture from a field is fetched just when it is placed; measuring needs no more than
          // the size given in the template.
          item.PictureSource = object.File;
        } else if (page) {
          tvds::TDataSet* dataSet = DataSetOf(object.FieldObject);
          const tvds::TField* field = dataSet && dataSet->Active() ? dataSet->FindField(object.Field) : nullptr;
          if (!field)
            throw ETemplateError(FTemplate.FileName, object.Pos.Line, object.Pos.Column,
                                 "Unknown picture field \"" + object.FieldObject + "." + object.Field + "\"");
          item.PictureSource = object.FieldObject + "." + object.Field + ", row " + std::to_string(dataSet->RecNo());
          if (!field->IsNull()) {
            FPrepared.Pictures.push_back(field->AsString());
            // The primitive holds an index into the shared picture list. For a null field the
            // index keeps its default, and the row is still named in PictureSource.
            item.Picture = static_cast<int>(FPrepared.Pictures.size()) - 1;
          }
        }
        if (page) page->Items.push_back(item);
        break;
      }
      case TObjectKind::Line:
      case TObjectKind::Rectangle:
        item.Kind = object.Kind == TObjectKind::Line ? TPrimitiveKind::Line : TPrimitiveKind::Rectangle;
        if (page) page->Items.push_back(item);
        break;
    }
    // A stretching band grows to the lowest edge of its objects: one starting 10 points down and
    // grown to 50 makes a 40 point band 60 high.
    if (band.Stretch) height = std::max(height, item.Y - y + item.Height);
  }
  return height;
}

void TReport::NewPage() {
  TPreparedPage page;
  page.Width = MmToPoints(FTemplate.PageWidth);
  page.Height = MmToPoints(FTemplate.PageHeight);
  // The page must be in the list first, since PlaceBand writes to the last page and PageNumber
  // counts the list.
  FPrepared.Pages.push_back(std::move(page));
  FState->PageOpen = true;
  FState->PageHasBody = false;
  FState->Y = FState->Top;
  for (size_t i = 0; i < FTemplate.Bands.size(); ++i) {
    const TBandKind kind = FTemplate.Bands[i].Kind;
    // The title goes above the page header, and on the first page alone.
    if (kind == TBandKind::ReportTitle && FPrepared.Pages.size() == 1) FState->Y += PlaceBand(static_cast<int>(i), false, FState->Y);
  }
  for (size_t i = 0; i < FTemplate.Bands.size(); ++i)
    if (FTemplate.Bands[i].Kind == TBandKind::PageHeader) FState->Y += PlaceBand(static_cast<int>(i), false, FState->Y);
  // Repeated headings are no body of the page: a band too tall for any page still gets one.
  for (int group : FState->OpenGroups)
    if (FTemplate.Bands[static_cast<size_t>(group)].ReprintOnNewPage) FState->Y += PlaceBand(group, false, FState->Y);
}

void TReport::EndPage() {
  // Without an open page there is nothing to finish, and the footers are not placed twice.
  if (!FState->PageOpen) return;
  // Page footers stand at the foot of the printable area.
  double y = FState->Bottom;
  // First measures all the page footers to find where they start, then places them downwards. With
  // the bottom at 800 and footers of 20 and 30 points, y becomes 750 and they stand at 750 and
  // 770.
  for (size_t i = 0; i < FTemplate.Bands.size(); ++i)
    if (FTemplate.Bands[i].Kind == TBandKind::PageFooter) y -= PlaceBand(static_cast<int>(i), true, 0);
  for (size_t i = 0; i < FTemplate.Bands.size(); ++i)
    if (FTemplate.Bands[i].Kind == TBandKind::PageFooter) y += PlaceBand(static_cast<int>(i), false, y);
  FState->PageOpen = false;
}

void TReport::PrintBand(int bandIndex, double keepWith) {
  const TBandDef& band = FTemplate.Bands[static_cast<size_t>(bandIndex)];
  double footer = 0;
  for (size_t i = 0; i < FTemplate.Bands.size(); ++i)
    if (FTemplate.Bands[i].Kind == TBandKind::PageFooter) footer += PlaceBand(static_cast<int>(i), true, 0);
  // keepWith is room that must also be free below the band; it takes part in the test but is not
  // used up. At Y 700 with a band of 20, keepWith 40, a bottom of 800 and 50 points of footers,
  // 760 is over 750 and the page breaks.
  const double height = PlaceBand(bandIndex, true, FState->Y) + keepWith;
  // A band that asks for a new page does not get one while the page has no body yet, which avoids
  // a page with headings alone.
  const bool breakBefore = band.StartNewPage && FState->PageHasBody;
  if (!FState->PageOpen || breakBefore || (FState->Y + height > FState->Bottom - footer && FState->PageHasBody)) {
    EndPage();
    NewPage();
  }
  FState->Y += PlaceBand(bandIndex, false, FState->Y);
  FState->PageHasBody = true;
}

// Runs once for each master row, so the totals are over master rows and not detail rows.
void TReport::Accumulate() {
  for (int band : FState->Accumulating)
    for (const TExprNode* node : FState->BandAggregates[band]) {
      TAggregateState& state = FState->Totals[node];
      // This is COUNT without an argument; adding 1 counts the row whatever its fields hold.
      if (node->Args.empty()) {
        state.Add(TReportValue::FromNumber(1));
      } else {
        try {
          state.Add(Evaluate(*node->Args[0], *this));
        } catch (const EReportExpressionError& error) {
          const TBandDef& def = FTemplate.Bands[static_cast<size_t>(band)];
          throw ETemplateError(FTemplate.FileName, def.Pos.Line, def.Pos.Column, error.what());
        }
      }
    }
}

void TReport::LayOut(int totalPages) {
  // Clears the pages and pictures of an earlier pass, so the second pass replaces the first
  // instead of adding to it.
  FPrepared.Pages.clear();
  FPrepared.Pictures.clear();
  FState = std::make_unique<TLayoutState>();
  FState->TotalPages = totalPages;
  FState->Top = MmToPoints(FTemplate.MarginTop);
  FState->Bottom = MmToPoints(FTemplate.PageHeight - FTemplate.MarginBottom);
  FState->Left = MmToPoints(FTemplate.MarginLeft);
  OpenDataObjects();

  // -1 means the template has no such band. Group headers are gathered in template order, which
  // makes the first one the outermost group.
  int master = -1, summary = -1;
  std::vector<int> groups, details;
  for (size_t i = 0; i < FTemplate.Bands.size(); ++i) {
    const TBandDef& band = FTemplate.Bands[i];
    const int index = static_cast<int>(i);
    if (band.Kind == TBandKind::MasterData) master = index;
    if (band.Kind == TBandKind::DetailData) details.push_back(index);
    if (band.Kind == TBandKind::GroupHeader) groups.push_back(index);
    if (band.Kind == TBandKind::ReportSummary) summary = index;
    if (band.Kind == TBandKind::GroupFooter || band.Kind == TBandKind::ReportSummary) {
      std::vector<const TExprNode*>& found = FState->BandAggregates[index];
      for (const TObjectDef& object : band.Objects) {
        for (const TTextPart& part : object.Parts)
          if (part.IsExpression) CollectAggregates(*part.Expression.Root, found);
        if (object.Expression.Root) CollectAggregates(*object.Expression.Root, found);
      }
    }
  }
  // Opened before the rows are read, so a report without data still has a page with its title and
  // header.
  NewPage();
  if (summary >= 0) FState->Accumulating.push_back(summary);

  if (master >= 0) {
    tvds::TDataSet& data = *DataSetOf(FTemplate.Bands[static_cast<size_t>(master)].DataObject);
    std::vector<std::string> current(groups.size());
    bool first = true;
    auto closeGroupsFrom = [&](size_t level) {
      // Their footers may run on to a new page; their headings are not repeated there.
      if (FState->OpenGroups.size() > level) FState->OpenGroups.resize(level);
      // Runs from the innermost group outwards: with three groups and level 1 it closes group 2,
      // then group 1.
      for (size_t g = groups.size(); g-- > level;) {
        const int footer = FTemplate.Bands[static_cast<size_t>(groups[g])].Footer;
        if (footer < 0) continue;
        PrintBand(footer);
        std::erase(FState->Accumulating, footer);
      }
    };
    for (data.First(); !data.Eof(); data.Next()) {
      // The number of groups stands for "no change"; a smaller value is the outermost level that
      // changed.
      size_t changed = groups.size();
      std::vector<std::string> values(groups.size());
      for (size_t g = 0; g < groups.size(); ++g) {
        const TBandDef& header = FTemplate.Bands[static_cast<size_t>(groups[g])];
        const TObjectDef at{.Pos = header.Pos};
        const TReportValue value = Eval(header.Condition, at);
        // The kind is put in front so that values with the same text stay apart: the number 7
        // gives "27", the text "7" gives "37", and null differs from an empty text.
        values[g] = std::to_string(static_cast<int>(value.Kind)) + value.AsText();
        // Just the first difference counts, so a change in an outer group also restarts the inner
        // ones, even when their own values are the same. On the first row all groups open.
        if (changed == groups.size() && (first || values[g] != current[g])) changed = g;
      }
      // A heading never ends a page alone: each group header keeps what follows it up to the first
      // row with it, and the master band its first detail row (with keepTogether, all of them).
      const bool together = FTemplate.Bands[static_cast<size_t>(master)].KeepTogether;
      double detailHeight = 0;
      for (int detail : details) {
        tvds::TDataSet& rows = *DataSetOf(FTemplate.Bands[static_cast<size_t>(detail)].DataObject);
        // Without keepTogether, measuring stops once a row has given a height. This moves the
        // detail data set, which is why printing starts again from First.
        for (rows.First(); !rows.Eof() && (together || detailHeight == 0); rows.Next())
          detailHeight += PlaceBand(detail, true, 0);
        if (!together && detailHeight > 0) break;
      }
      std::vector<double> keepWith(groups.size(), 0);
      double following = PlaceBand(master, true, 0) + detailHeight;
      // Adds up from the inside out. With master and detail taking 30 points, an inner header of
      // 12 and an outer one of 15, the inner header keeps 30 with it and the outer one 42. This is
      // measured while the new row is current, before the step back below.
      for (size_t g = groups.size(); g-- > changed;) {
        keepWith[g] = following;
        following += PlaceBand(groups[g], true, 0);
      }
      if (!first && changed < groups.size()) {
        // The footers speak of the group that ends: they see its last row, not the next one.
        data.Prior();
        closeGroupsFrom(changed);
        data.Next();
      }
      for (size_t g = changed; g < groups.size(); ++g) {
        PrintBand(groups[g], keepWith[g]);
        // Listed after printing: if the header itself caused the page break, NewPage would
        // otherwise reprint it and it would appear twice.
        FState->OpenGroups.push_back(groups[g]);
        const int footer = FTemplate.Bands[static_cast<size_t>(groups[g])].Footer;
        if (footer >= 0) {
          // Starts the totals of the new group at zero; the values of the previous group were kept
          // until its footer had printed.
          for (const TExprNode* node : FState->BandAggregates[footer]) FState->Totals[node] = {};
          FState->Accumulating.push_back(footer);
        }
      }
      current = values;
      first = false;
      // Has to follow the opening of the groups, so that this row is added to the new group's
      // totals and not cleared with the old ones.
      Accumulate();
      PrintBand(master, detailHeight);
      for (int detail : details) {
        tvds::TDataSet& rows = *DataSetOf(FTemplate.Bands[static_cast<size_t>(detail)].DataObject);
        for (rows.First(); !rows.Eof(); rows.Next()) PrintBand(detail);
      }
    }
    // The last groups have no following row to close them. With no rows at all, none was opened.
    if (!first) closeGroupsFrom(0);
  }
  if (summary >= 0) PrintBand(summary);
  EndPage();
}

const TPreparedReport& TReport::Prepare() {
  const auto start = std::chrono::steady_clock::now();
  try {
    // The first pass runs with a total of 0. If the total is shown, the second pass gets the
    // number of pages the first one made.
    LayOut(0);
    if (FUsesTotalPages) LayOut(static_cast<int>(FPrepared.Pages.size()));
  } catch (...) {
    // Without the reset, page numbers and aggregates would go on reading the state of the failed
    // layout.
    FState.reset();
    throw;
  }
  FState.reset();
  FPrepared.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return FPrepared;
}

}  // namespace tvreport
