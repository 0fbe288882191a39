#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The small window of the DXF export: the coordinate system (an editable list), the text
// size and the one button that runs the export. It belongs to the window that opened it,
// takes all input of the program while open, and is deleted when closed.
class DxfSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit DxfSettingsDialog(QWidget* owner);

    // The offered systems, in order; the first word of each is its code.
    static QStringList systems();

    // The first blank-separated word of the combo box text, or empty.
    QString target_code() const;

    QLabel* heading = nullptr;
    QComboBox* crs_combo = nullptr;
    QLineEdit* size_entry = nullptr;
    QPushButton* save_button = nullptr;
};
