/*
 * Lays out the DXF settings window as a column of centred rows and extracts the coordinate system
 * code from the combo box text. The window does no exporting or checking of its own: its opener
 * connects to save_button and reads target_code() and size_entry when it is pressed.
 */
#include "export/dxf_settings_dialog.h"
#include "export/dxf_transform.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

// Width of n average characters of the widget's font, as text-entry widths are given.
int chars_wide(const QWidget* w, int n)
{
    // With an average width of 7 pixels, 15 characters give 7 * 15 + 12 = 117 pixels.
    return QFontMetrics(w->font()).averageCharWidth() * n + 12;
}

// Starts a row with a stretch on its left. The caller adds the widgets, then must call
// finish_row(), whose equal stretch on the right centres them.
QHBoxLayout* centred_row(QVBoxLayout* column, int above_below)
{
    column->addSpacing(above_below);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    column->addLayout(row);
    return row;
}

void finish_row(QVBoxLayout* column, QHBoxLayout* row, int above_below)
{
    row->addStretch(1);
    column->addSpacing(above_below);
}

void add_padded(QHBoxLayout* row, QWidget* w, int left_right)
{
    // Padding adds up between neighbours: a label and a field padded by 5 each stand 10 pixels
    // apart.
    row->addSpacing(left_right);
    row->addWidget(w);
    row->addSpacing(left_right);
}

}  // namespace

DxfSettingsDialog::DxfSettingsDialog(QWidget* owner) : QDialog(owner)
{
    // Closing destroys the window and its fields, so the opener must not keep a plain pointer to
    // it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("DXF 내보내기 설정"));
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(450, 250);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // With no automatic spacing, the gaps are just those the row helpers add: 15 below the heading
    // plus 5 above the next row make 20.
    column->setSpacing(0);

    QHBoxLayout* row = centred_row(column, 15);
    heading = new QLabel(QStringLiteral("도면(DXF) 좌표계 및 글자크기 고정"), this);
    QFont bold(QStringLiteral("맑은 고딕"), 11);
    bold.setBold(true);
    heading->setFont(bold);
    row->addWidget(heading);
    finish_row(column, row, 15);

    row = centred_row(column, 5);
    add_padded(row, new QLabel(QStringLiteral("좌표계(EPSG):"), this), 5);
    crs_combo = new QComboBox(this);
    crs_combo->setObjectName(QStringLiteral("crs_combo"));
    crs_combo->setEditable(true);
    // Without this, pressing Enter on a typed code would add it to the list.
    crs_combo->setInsertPolicy(QComboBox::NoInsert);
    crs_combo->addItems(systems());
    crs_combo->setCurrentIndex(0);
    crs_combo->setFixedWidth(chars_wide(crs_combo, 27) + 20);
    add_padded(row, crs_combo, 5);
    finish_row(column, row, 5);

    row = centred_row(column, 5);
    add_padded(row, new QLabel(QStringLiteral("글자 크기 (m):"), this), 5);
    size_entry = new QLineEdit(QStringLiteral("2.0"), this);
    size_entry->setObjectName(QStringLiteral("size_entry"));
    size_entry->setFixedWidth(chars_wide(size_entry, 15));
    add_padded(row, size_entry, 5);
    finish_row(column, row, 5);

    row = centred_row(column, 20);
    save_button = new QPushButton(QStringLiteral("DXF 도면 추출 (Save)"), this);
    save_button->setObjectName(QStringLiteral("save_button"));
    save_button->setFont(QFont(QStringLiteral("맑은 고딕"), 10));
    // Measured after setFont(), because chars_wide() uses the font the widget has at that moment.
    save_button->setFixedWidth(chars_wide(save_button, 20));
    // Dialog buttons are auto-default otherwise, and Enter in the size field would start the
    // export.
    save_button->setAutoDefault(false);
    row->addWidget(save_button);
    finish_row(column, row, 20);
    // Takes the leftover height, keeping the rows together at the top.
    column->addStretch(1);
}

QStringList DxfSettingsDialog::systems()
{
    return dxf_coordinate_systems();
}

QString DxfSettingsDialog::target_code() const
{
    // "EPSG:5186 (중부원점 2010)" gives "EPSG:5186". Skipping empty parts lets a typed code have
    // leading blanks; text of blanks alone gives an empty code.
    const QStringList words = crs_combo->currentText().split(QRegularExpression(QStringLiteral("\\s+")),
                                                             Qt::SkipEmptyParts);
    return words.isEmpty() ? QString() : words.first();
}
