/*
 * A table view that adds only a Qt meta-object of its own.
 */
#pragma once

#include <QTableView>

class TMFtpListView : public QTableView {
    Q_OBJECT
public:
    explicit TMFtpListView(QWidget* parent = nullptr) : QTableView(parent) {}
};
