jx_add_bench(ui_layout_bench LIBS jx_ui_layout)
