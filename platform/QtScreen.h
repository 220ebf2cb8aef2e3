#pragma once

#include "Screen.h"

// The primary screen, as Qt knows it.
class QtScreen final : public Screen {
public:
    QSize size() const override;
};
