/*
 * Holds the expected translation keys as constant data, which the catalog tests expand and hold
 * against each language's table. Each row pairs a prefix with a comma-separated string of names,
 * and the reader splits the string, trims the parts and joins each to the prefix with a dot.
 * Nothing is checked while compiling except the number of rows, so mistakes in the strings show up
 * only when the tests run. A new key therefore needs a name here, a text in every language, and
 * higher numbers for its area and for the total in the size test.
 */
#pragma once

#include <array>
#include <string_view>

namespace qb::catalog_test {

// The catalog's key list as the product defines it, grouped by the text before the
// last dot: {"dialog.compress", "title, format_label, ..."} stands for
// "dialog.compress.title", "dialog.compress.format_label" and so on.
struct CatalogKeyGroup {
    // Written without a trailing dot, because the expansion adds one. It may have several levels:
    // only the first decides the area in which the keys are counted, so "sync.lan.error" counts
    // towards sync. A prefix may also be a complete key of its parent group. The settings row
    // lists theme, which gives settings.theme, while the row with the prefix "settings.theme" adds
    // settings.theme.system, settings.theme.light and settings.theme.dark. The view does not own
    // its text; the rows below point it at string literals, which last for the whole program.
    std::string_view prefix;
    // Spaces around a name are trimmed away, but commas are significant. Long rows are built from
    // adjacent literals, which the compiler joins with nothing in between, so each piece except
    // the last has to end with a comma. Without it, "yes, no" followed by "quoted" would give the
    // single name noquoted and one key fewer. The last name takes no comma: a plain one at the end
    // would be skipped, but a comma followed by a space would leave a blank part and so a key with
    // an empty name.
    std::string_view names;
};

// The size has to follow the number of rows. One row too many does not compile, while one too few
// compiles and leaves a default group with empty views, which adds no keys. The order of rows does
// not affect the test results, since keys are compared as sets and counted per area. Two rows may
// share a prefix as long as no full key appears twice. Adding a name to "archive.level", for
// example, raises archive from 17 to 18 and the total from 1640 to 1641, but leaves this size
// alone; only a new row changes it.
inline constexpr std::array<CatalogKeyGroup, 154> kCatalogKeyGroups{{
    {"action", "new_text_file, new_window, new_folder, settings, exit, copy, move, delete, "
               "paste_clipboard, show_hidden, refresh, compare_directories, compress, add_qbignore, "
               "burn_disc, new_connection, disconnect, path_history, directory_history, "
               "manage_connections, manage_terminals, show_connections_in_panel, "
               "show_terminals_in_panel, check_updates, about, system_info, keyboard_shortcuts, "
               "convert_video, sync_panel, swap_panels, add_favorite, go_to_root, go_home, "
               "go_downloads, go_desktop"},
    {"action.panel_content", "files, connections, terminals"},
    {"archive", "duplicate_entry"},
    {"archive.encryption", "aes256, zipcrypto"},
    {"archive.format", "zip, tar, tar_gz, tar_bz2, tar_xz, gzip, sevenzip, rar, bzip2, xz"},
    {"archive.level", "none, fastest, normal, maximum"},
    {"command", "help, menu, view, edit, copy, move, folder, delete, terminal, exit, info, category"},
    {"common", "ok, save, cancel, show_password, close, yes, no, quoted"},
    {"compare.delete", "question, left, right, both"},
    {"compare.diff", "missing_left, missing_right, type_mismatch, size_mismatch, modified_mismatch, "
                     "content_mismatch, read_error"},
    {"compare.options", "title, prompt, current_only, recursive, size, modified, content"},
    {"compare.results",
     "title, no_differences, summary, path, status, left, right, copy_list, save_csv, "
     "synchronize, save_title, csv_filter, save_error_title, select_label, select_left_only, "
     "select_right_only, select_both, select_all, delete"},
    {"compare.sync", "title, prompt, left_to_right_missing, right_to_left_missing, bidirectional_missing, "
                     "left_to_right_newer, right_to_left_newer, bidirectional_newer, left_to_right_older, "
                     "right_to_left_older, bidirectional_older, left_to_right_all_differences, "
                     "right_to_left_all_differences, bidirectional_all_differences, mirror_left_to_right, "
                     "mirror_right_to_left, checking, question, replace_list, skipped_list, no_newer, "
                     "nothing, replace, keep"},
    {"context", "open, open_system, view, edit, copy, move, rename, new_text_file, new_folder, "
                "paste_clipboard, delete, trash, reveal, open_with, refresh, statistics, compress, "
                "burn_disc, convert_video, extract_audio, copy_link, statistics_directory, connect, "
                "open_terminal, edit_saved, delete_saved, new_connection, new_terminal, show_files, "
                "info, new_category, rename_category, properties, properties_directory"},
    {"dialog.about", "title, text"},
    {"dialog.archive", "opening_title, opening, bytes"},
    {"dialog.archive_close_unsaved", "title, question"},
    {"dialog.archive_left", "title, question, question_unknown, write_back, open, later, discard"},
    {"dialog.archive_password", "title, prompt, label, wrong"},
    {"dialog.audio_extract",
     "title, title_many, original, hint, bitrate, sample_rate, channels, stereo, mono, "
     "automatic, kbps, source, extract, need_probe, local_only, failed"},
    {"dialog.burn", "title, drive_label, refresh, no_drives, media_checking, media_none, media_busy, "
                    "media_blank, media_appendable, media_closed, media_unknown, media_unknown_type, "
                    "data_scanning, data_size, fits, too_large, spare_note, spare_note_setting, "
                    "verdict_no_media, verdict_busy, verdict_not_writable, label_label, verify, eject, "
                    "burn_button, progress_title, progress_check, progress_preparing, "
                    "progress_writing_start, progress_writing, progress_verifying_start, "
                    "progress_verifying, progress_finishing, speed_label, speed_max, speed_max_value, "
                    "speed_item"},
    {"dialog.burn_run",
     "title, log, cancelling, done, failed, cancelled, summary_ok, summary_data, "
     "summary_write, summary_verify, summary_verify_skipped, summary_total, summary_ejected, "
     "summary_failed, summary_cancelled, summary_cancelled_before, stat_drive, stat_disc, "
     "stat_image, stat_written, stat_verified, stat_speed, stat_remaining, stat_elapsed"},
    {"dialog.button", "cancel"},
    {"dialog.category", "prompt, none"},
    {"dialog.certificate", "title, text"},
    {"dialog.close_running", "title, question"},
    {"dialog.compare_progress", "title, preparing, scanning_left, scanning_right, content"},
    {"dialog.compress",
     "title, format_label, target_label, separate, level_label, encrypt, encrypt_zip_only, "
     "encryption_label, aes_hint, zipcrypto_hint, password_label, repeat_label, "
     "password_mismatch, zipcrypto_ascii, default_name, overwrite_title, overwrite_question, "
     "progress_title, progress_start, scan_progress, progress_file, progress_stats"},
    {"dialog.copy", "title, question, question_single, use_qbignore"},
    {"dialog.copy_dates", "title, question"},
    {"dialog.delete", "title, question"},
    {"dialog.delete_category", "title, question, question_items"},
    {"dialog.delete_connection", "title, question"},
    {"dialog.replace_connection", "title, question"},
    {"dialog.delete_progress", "title, preparing, deleting, deleting_count"},
    {"dialog.delete_terminal_connection", "title, question"},
    {"dialog.dir_props", "title, path, features, disc_template, custom, capacity_bytes, capacity_invalid, "
                         "disc_template_hint"},
    {"dialog.document",
     "view_text, view_hex, view_formatted, word_wrap, file_info, image_tools, zoom_bar, "
     "lines_counting, position_text, position_hex, selection, mode_overwrite, mode_insert, "
     "saving, goto_line_title, goto_line_prompt, goto_line_prompt_unknown, "
     "goto_offset_title, goto_offset_prompt, goto_invalid, goto_lines_not_ready, goto_line_missing, "
     "changed_on_disk, reloaded, "
     "hex_to_text_invalid"},
    {"dialog.download_progress", "title, file"},
    {"dialog.edit",
     "syntax_plain, syntax, syntax_limited, syntax_folder, syntax_error, title, save, "
     "modified, image_width_label, image_height_label, image_keep_aspect, "
     "image_keep_aspect_label, image_format_label, image_path_label, image_target_info, "
     "magic_tolerance_label, magic_actions_label, magic_remove_background, "
     "magic_clear_selection, magic_selection_label, magic_selection_empty, "
     "magic_selection_count, crop_label, crop_x_short, crop_y_short, crop_width_short, "
     "crop_height_short, crop_apply, tab_size, tab_crop, tab_magic, hex_info, "
     "unsaved_title, unsaved_question, dont_save, save_cancelled, replace_title, replace_question"},
    {"dialog.entry_stats",
     "title_directory, title_file, progress_title, progress_scanning, progress_counted, "
     "copy, copy_name, copy_path, keyboard_hint, name, path, type, extension, "
     "extension_none, size, size_with_bytes, disk_size, total_size, directory_sizes, "
     "recursive_size, incomplete_size, file_count, directory_count, direct_children, "
     "direct_children_value, average_file_size, max_depth, largest_file, newest_file, "
     "oldest_file, hidden_count, symlink_count, other_count, unreadable_count, extensions, "
     "extension_item, modified, created, accessed, permissions, owner, hidden, link_target"},
    {"dialog.entry_stats.column", "property, value"},
    {"dialog.entry_stats.type", "file, directory, symlink, other"},
    {"dialog.failed_transfers",
     "title, message, save, save_title, save_filter, save_error, log_hint, log_hint_local, keyboard_hint"},
    {"dialog.ffmpeg_missing",
     "title, intro, macos_brew, macos_command, windows_command, windows_note, linux_debian, "
     "linux_fedora, linux_fedora_note, copy, more, recheck, pick, pick_title, pick_filter, "
     "checking, still_missing, not_ffmpeg, copied"},
    {"dialog.ftp_connecting", "title, message, cancelling, failed, conversation"},
    {"dialog.help", "title"},
    {"dialog.host_key", "title, unknown_text, changed_title, changed_text"},
    {"dialog.install", "title, offer, error"},
    {"dialog.move", "title, question, question_single"},
    {"dialog.new_category", "title"},
    {"dialog.new_folder", "title, prompt"},
    {"dialog.new_text_file", "title, prompt"},
    {"dialog.paste_clipboard", "title, format_label, name_label, size, default_name, overwrite_title, "
                               "overwrite_question, empty, nothing_to_copy, writing, bytes"},
    {"dialog.paste_clipboard.kind", "text, image, html, rtf, pdf"},
    {"dialog.preview",
     "title, image_info, text_info, unsupported_info, unsupported_message, hex_info, "
     "zoom_in, zoom_out, zoom_reset, zoom_fit, zoom_fit_tip, zoom_level, video_info, "
     "video_info_details, video_open, no_applications, video_no_frame, loading, "
     "previous_image, next_image, video_play, video_pause, video_error, video_unknown_error"},
    {"dialog.remote_session", "start, title, heading_delete, connecting"},
    {"dialog.rename_category", "title"},
    {"dialog.search",
     "title, criteria, name, extension, type, size, modified, hidden, owner, group, "
     "permissions, content, case_sensitive, recursive, use_qbignore, search_button, "
     "cancel_button, remove_from_list, col_name, col_path, col_type, col_size, col_modified, "
     "field_mode, field_operator, field_unit, field_date, field_time, "
     "status_searching, status_done, status_cancelled, status_list_count"},
    {"dialog.search.hidden", "all, visible, hidden"},
    {"dialog.search.mode", "wildcard, contains, starts, ends, exact"},
    {"dialog.search.operator", "gt, lt, eq, ne"},
    {"dialog.search.size", "bytes, kb, mb, gb"},
    {"dialog.search.type", "both, file, directory, symlink, other"},
    {"dialog.search_changes",
     "title, time_label, recursive, use_qbignore, search_button, cancel_button, "
     "remove_from_list, add_file_qbignore, add_dir_qbignore, qbignore_added, "
     "display_changes, copy_button, col_name, col_path, col_size, col_modified, "
     "status_searching, status_done, status_cancelled, status_list_count, plan_title, "
     "plan_checking, "
     "overwrite_title, overwrite_question, structure_mismatch_title, "
     "structure_mismatch_question"},
    {"dialog.search_changes.review",
     "title, summary, col_copy, col_path, col_action, col_source, col_destination, "
     "action_overwrite, action_create, action_create_with_dirs, action_folder_conflict, confirm, minify, "
     "minify_tip, "
     "action_minified"},
    {"dialog.search_changes.unit", "minutes, hours, days, months, years"},
    {"dialog.system_info",
     "title, computer_name, model, user, uptime, uptime_days, uptime_hours, system, kernel, "
     "desktop, architecture, cores, cores_performance, cores_efficiency, cores_super, "
     "cores_other, threads, frequency, memory_total, memory_used, memory_available, "
     "percent_value, swap, swap_value, display, display_value, display_value_primary, "
     "version, emulated, app_memory, copy"},
    {"dialog.system_info.section", "computer, os, processor, memory, disk, displays"},
    {"dialog.text_search", "label, placeholder, count, previous, next, mode_text, mode_hex, invalid_hex, "
                           "count_searching, count_limited, count_stale, close"},
    {"dialog.transfer_conflicts", "title, question, overwrite_all, overwrite_older, skip_duplicates, cancel"},
    {"dialog.transfer_preparation", "title, preparing, cancelling, validating, checking_conflicts, "
                                    "checking_conflicts_with_count, scanning, checked_items"},
    {"dialog.transfer_progress",
     "title, title_remote, title_local, heading_copy, heading_move, starting, preparing, "
     "waiting, cancelling, file, file_unknown, current_known, progress_known, "
     "progress_unknown, total_known, total_unknown, total_files, stats, conversation, "
     "verifying, verify_local, verify_remote, verify_remote_unknown, cleanup_metadata, "
     "cleanup_directory, cleanup_cancelling, refreshing"},
    {"dialog.transfer_summary",
     "title, copy_finished, move_finished, files, directories, skipped, bytes, duration, "
     "speed, failed, copy_failed, move_failed"},
    {"dialog.updates", "title, not_installed, up_to_date, available, error, available_store, "
                       "available_download, available_download_command, available_repository, "
                       "page_unavailable, restart_needed, installing_store, installing_app, restart_now, "
                       "restart_failed, store_error, store_unavailable, store_low_battery, store_wifi, "
                       "store_failed"},
    {"dialog.video_convert",
     "title, title_many, checking, source_label, source, source_many, source_unknown, "
     "audio_value, no_audio, bitrate_mbps, bitrate_kbps, preset_label, container_label, "
     "codec_label, hardware, encoder, encoder_copy, resolution_label, resolution_hint, "
     "quality_label, quality_constant, quality_bitrate, quality_value, parameter_crf, "
     "parameter_q, parameter_bitrate, kbps_suffix, estimate, estimate_first, fps_label, "
     "fps_value, audio_label, audio_copy_hint, audio_fallback_hint, destination_label, "
     "output, output_many, output_hint, convert_button, problem_no_encoder, problem_copy, "
     "problem_no_audio, problem_no_video, problem_ffmpeg, progress_title, progress_checking, "
     "progress_file, progress_target, progress_position, progress_position_unknown, "
     "progress_times"},
    {"dialog.video_convert.audio", "copy, aac, opus, mp3, none"},
    {"dialog.video_convert.codec", "h264, hevc, vp9, av1, copy"},
    {"dialog.video_convert.container", "mp4, mov, mkv, webm, m4a, mp3"},
    {"dialog.video_convert.destination", "beside, other"},
    {"dialog.video_convert.fps", "original, original_value"},
    {"dialog.video_convert.preset", "p480, p720, p1080, p2160, audio, custom"},
    {"dialog.video_convert.resolution", "original, original_value, uhd, value"},
    {"dialog.volume_format", "title, target, warning, file_system, label, allocation_unit, allocation_auto, "
                             "allocation_bytes, format_button, confirm_title, confirm"},
    {"dialog.volume_format_progress",
     "title, preparing, cancelling, authorization, unmounting, writing, mounting, success, "
     "failed, cancelled"},
    {"drives", "tooltip_peer, tooltip_external, tooltip_cloud, tooltip_name, tooltip_path, "
               "tooltip_space, no_label, tooltip_system, tooltip_network, tooltip_not_answering"},
    {"error", "drop_duplicate_names, generic, copy, transfer_verification_failed, "
              "special_file_skipped, move, rename, rename_invalid, rename_exists, new_text_file, "
              "paste_clipboard, paste_clipboard_text, edit_file, edit_file_unsupported_text, "
              "edit_text_encoding_text, edit_missing_path_text, edit_image_format_text, "
              "edit_no_magic_selection_text, edit_crop_failed_text, edit_save_text, "
              "edit_selection_too_large, edit_paste_not_hex, edit_changed_on_disk, "
              "document_changed_on_disk, open_file, open_link, open_link_text, open_file_text, "
              "preview, same_location, transfer_into_self, target_folder_missing, "
              "move_source_kept, move_source_not_removed, delete, ftp_connection, "
              "ftp_connection_text, ftp_connection_timeout_text, ftp_initial_path_text, "
              "ftp_configured_initial_path_text, ftp_listing_too_large, ftp_listing_too_many, "
              "ftp_listing_truncated, ftp_reply_too_long, ftp_replace_mode_refused, "
              "ftp_replace_only_copy, sftp_key_missing, sftp_key_passphrase_required, "
              "favorite_missing_connection_text, favorite_missing_path_text, connection_name_exists, "
              "connection_name_exists_text, terminal_connection, terminal_connection_invalid_text, "
              "terminal_client_missing_text, terminal_launch_text, terminal_name_exists, "
              "terminal_name_exists_text, category_exists, category_exists_text, panel_list_target, "
              "panel_list_target_text, compare_directories, qbignore, archive_open, "
              "archive_open_text, archive_save, archive_save_text, archive_restore_text, "
              "archive_gzip_single_file, archive_gzip_source_is_target, archive_read_only, "
              "archive_entry_path, archive_corrupt, archive_disk_space, archive_expansion, "
              "document_save_disk_space, save_backup_kept, "
              "private_folder_refused, archive_commit_drops, "
              "archive_xz_unavailable, "
              "archive_password_required, archive_wrong_password, archive_zip_method, compress, "
              "compress_text, burn, burn_text, burn_local_only, burn_unsupported, burn_tool_missing, "
              "video_convert, video_convert_text, video_convert_local_only, video_convert_no_video, "
              "video_convert_exit, burn_no_media, burn_not_writable, burn_too_large, volume_format, "
              "volume_format_text, volume_format_leave, volume_format_unavailable, "
              "volume_format_changed, volume_format_label, volume_format_system_code, volume, "
              "volume_text, entry_stats, zip_implausible, zip_ends_inside_entry, zip_deflate_damaged, "
              "zip_deflate_truncated, zip_unexpected_end, zip_too_short, zip_no_end_record, "
              "zip64_no_locator, zip64_bad_end_record, zip_split, zip_directory_outside, "
              "zip_bad_directory_entry, zip_bad_local_header, zip_checksum, zip_overlapping_entries, "
              "zip_entry_too_long, sevenzip_header_outside, sevenzip_header_too_large, "
              "archive_unsupported_format, "
              "archive_closed, archive_modified_time, archive_name_too_long, archive_helper_truncated, "
              "archive_source_ended, archive_file_shrank, archive_xz_code, archive_not_compressed_stream, "
              "program_missing, program_exit_code, tool_exit_code, trash_failed, keychain_unavailable, "
              "keychain_failed, keychain_sync_key_unreadable, keychain_timeout, "
              "document_original_unreadable, no_free_file_name, audio_no_track, image_scaling_failed, "
              "archive_read_only_refused"},
    {"favorite.dialog", "title, prompt, add, edit, delete, open, close"},
    {"favorite.edit", "title, name_label, name_placeholder, type_label, connection_label, path_label, "
                      "path_placeholder"},
    {"favorite.type", "local, ftp"},
    {"file_table", "name, size, modified, permissions"},
    {"ftp.connections", "title, empty"},
    {"ftp.dialog", "title, name_placeholder, name_label, category_label, protocol_label, host_placeholder, "
                   "host_label, port_label, username_placeholder, username_label, password_label, "
                   "password_placeholder_saved, initial_path_label, initial_path_placeholder, "
                   "ssh_key_label, ssh_key_placeholder, ssh_key_browse, ssh_key_file_title, "
                   "ssh_key_file_filter, use_tls, passive_mode, passive_mode_tooltip"},
    {"ftp.manage", "title, prompt, connect, edit, delete, close"},
    {"ftp.protocol", "ftp, ftps, sftp"},
    {"help", "subtitle, intro"},
    {"help.drag", "in_app, external"},
    {"help.keys", "typing"},
    {"help.link", "manual, faq, support"},
    {"help.lists", "enter, info, edit, add, category, delete, leave, note"},
    {"help.note", "hex"},
    {"help.panel", "view_mode, select, select_stay, invert, select_all, clear, enter, parent, paste, "
                   "switch_reverse, filter"},
    {"help.section", "panel_list, lists, drag, links, viewer"},
    {"help.viewer", "find, goto, note"},
    {"lan.files", "disabled, failed, version, protocol"},
    {"language.name", "pl, en, es, de, fr"},
    {"menu", "file, edit, view, functions, language, ftp, terminal, help, panel_content"},
    {"menu.functions", "search, search_changes"},
    {"pairing", "title, intro, this_computer, address, addresses, no_network, devices, searching, "
                "device_details, already_paired, pair, pair_named, refresh, manual_prompt, "
                "manual_connect, manual_invalid, manual_off_link, local_network_denied, no_broadcast, "
                "firewall_hint, connecting, waiting_accept, request, decline, continue, preparing, "
                "code_title, code_prompt, code_attempt, codes_differ, codes_match, buttons_ready, "
                "request_buttons_ready, waiting_peer, success, success_hint, success_keychain_hint, "
                "pair_another, back, cancel, close, other_system, already_open"},
    {"pairing.failed", "codes_differ, commitment, declined, cancelled, closed, busy, timeout, no_decision, "
                       "unreachable, local_network, same_identity, version, too_many_attempts, limit, "
                       "interrupted, storage, protocol, unavailable"},
    {"panel", "icon_size, disk_space, disk_space_purgeable, disk_space_purgeable_tooltip, "
              "disk_space_bar, disc_template_bar"},
    {"panel.accessible", "left_path, right_path, left_list, right_list"},
    {"panel.content", "tooltip"},
    {"panel.disc_template",
     "custom, usage, overflow, scanning, unknown, tooltip_directory, tooltip_capacity, "
     "tooltip_spare, tooltip_data, tooltip_image, tooltip_free, tooltip_excess, "
     "tooltip_scanning"},
    {"panel.filter", "label, hint, no_matches"},
    {"panel.icon_size", "very_small, small, medium, large, very_large"},
    {"panel.info", "title_connection, title_terminal, title_category, name, category, host, port, "
                   "initial_path, default_directory, ssh_key, tls, passive_mode, command, address, "
                   "item_count, items"},
    {"panel.items", "protocol, address, user, empty_connections, empty_terminals, category, category_count, "
                    "parent"},
    {"panel.list_name", "connections, terminals"},
    {"panel.view", "list, icons, tooltip"},
    {"settings", "left_icon_size, right_icon_size, left_default_view_mode, right_default_view_mode, "
                 "title, check_updates_on_startup, save_hint, ftp_connect_timeout_seconds, "
                 "seconds_suffix, ftp_transfer_timeout_seconds, network_mount_timeout_seconds, "
                 "ftp_retry_on_timeout, ftp_timeout_retries, ftp_verify_transfer_integrity, "
                 "ftp_full_info, show_hidden_files, cleanup_macos_metadata_after_transfer, "
                 "confirm_drag_and_drop, skip_transfer_preparation, fast_remote_transfers, "
                 "remote_copy_dates, remote_copy_dates_hint, refresh_local_on_directory_enter, "
                 "refresh_remote_on_directory_enter, left_default_sort, right_default_sort, theme, "
                 "font_family, font_size, font_size_empty_hint, row_spacing, preview_image_wrap, "
                 "preview_browse_all_media, burn_verify_data, burn_bd_spare_areas, "
                 "burn_bd_spare_areas_hint, pixels_suffix, directory_history_limit, entries_suffix, "
                 "transfer_conflict_default_action, remember_directory_selection_on_parent, "
                 "size_display_unit, summary_size_unit, summary_recursive_local, "
                 "summary_recursive_network, summary_recursive_remote, size_unit_base, language, "
                 "ffmpeg_path, ffmpeg_path_hint"},
    {"settings.description", "appearance, panels, sizes, transfers, connections, media, burning, sync"},
    {"settings.font_family", "system"},
    {"settings.group",
     "sizes, media, panels, transfers, connections, appearance, preview, burning, sync, video"},
    {"settings.remote_copy_dates", "preserve, current, ask"},
    {"settings.section", "updates, font, navigation, list, units, summary, timeouts, remote, shares, "
                         "sync_content, sync_file, sync_lan"},
    {"settings.size_display_unit", "bytes, kb, mb, gb"},
    {"settings.size_unit_base", "binary, decimal"},
    {"settings.sort_column", "name, size, modified, permissions"},
    {"settings.sort_order", "asc, desc"},
    {"settings.sync", "show_peer_drives, share_files, share_files_hint, connections, passwords, "
                      "passwords_keychain_hint, terminals, favorites, program_settings, language, theme, "
                      "font, shortcuts, file_hint, export, import, last_export, last_import, lan_hint, "
                      "lan_serving, lan_serving_hint, lan_empty, lan_pair, lan_sync_now, lan_sync_now_named, "
                      "lan_unpair, lan_unpair_named, lan_peer_system, lan_last_sync, lan_never_synced, "
                      "lan_last_served, lan_share_passwords, lan_share_passwords_named, "
                      "lan_share_passwords_off_hint, lan_refresh_passwords, lan_refresh_passwords_hint, "
                      "lan_cancel, lan_status_connecting, lan_status_downloading, lan_status_keychain, "
                      "lan_not_owner, lan_key_unavailable, lan_retry, lan_broken, lan_newer, lan_remove_all, "
                      "lan_ports_busy, lan_save_error"},
    {"settings.theme", "system, light, dark"},
    {"shortcuts", "title, prompt, field, none, capture_hint, default_value, clear, restore, restore_all"},
    {"shortcuts.action", "switch_panel"},
    {"shortcuts.group", "command_bar, panels"},
    {"shortcuts.note", "moved, returned"},
    {"shortcuts.problem", "needs_modifier, text_editing, system, panel, altgr, unsupported"},
    {"status",
     "closing_after_cancel, video_converted, video_converted_many, video_convert_cancelled, "
     "audio_extract_cancelled, audio_extracted, audio_extracted_many, "
     "preview_not_implemented, panel_synchronized, panels_already_synchronized, "
     "panels_swapped, same_location, favorite_added, file_saved, copied, copy_partial, "
     "copy_skipped, copy_cancelled, moved, renamed, move_partial, move_skipped, "
     "move_cancelled, move_all_ignored, folder_created, clipboard_pasted, "
     "clipboard_paste_cancelled, deleted, trashed, opened_with_system, delete_cancelled, "
     "ftp_connecting, ftp_connect_cancelled, ftp_connected, ftp_disconnected, "
     "ftp_initial_path_unavailable, ftp_passwords_not_saved, ftp_connection_deleted, ftp_connection_updated, "
     "terminal_connections_updated, category_added, category_renamed, category_deleted, "
     "item_moved_to_category, item_moved_to_main_list, terminal_launched, compare_running, "
     "compare_cancelled, qbignore_created, archive_opened, archive_closed, archive_left_written, compressed, "
     "compressed_many, link_copied, compress_cancelled, burned, burn_cancelled, "
     "copy_all_ignored, compare_result_not_found, entry_stats_directory_unavailable, "
     "search_changes_no_files_selected, minified, minify_unchanged, minify_none, "
     "local_directory_missing, network_mount_connecting, network_mount_failed, "
     "volume_formatted, volume_ejected, volume_unmounted, entry_stats_cancelled, "
     "updates_checking, updates_downloading, updates_installing, updates_skipped, "
     "updates_cancelled, installing, install_skipped, start_folder_unreachable, "
     "move_failed_source_kept, panel_synchronized_archive, settings_file_malformed, "
     "path_not_folder"},
    {"status.drop", "copy, move, copy_files, move_files, hint_move, hint_copy, busy, list_panel, "
                    "archive_parent, same_place, into_itself, other_window, read_only_archive, "
                    "same_archive, command_key, not_allowed, target_missing"},
    {"sync", "file_type, all_files, nothing_selected, passwords_unavailable, passwords_skipped"},
    {"sync.category", "connections, passwords, terminals, favorites, settings, language, theme, font, "
                      "shortcuts"},
    {"sync.change", "added, updated, deleted, local_newer, local_newer_hint"},
    {"sync.export", "title, pick_title, done, error"},
    {"sync.import", "title, pick_title, read_error, not_sync_file, newer_format, damaged, no_changes, done, "
                    "nothing_applied, write_error"},
    {"sync.item", "server, category, favorite, font, font_size_default, shortcuts"},
    {"sync.lan", "title, disabled_status, serving_off_status, served, served_passwords, unpair_title, "
                 "unpair_prompt, unpair_confirm, remove_all_title, remove_all_prompt, "
                 "share_passwords_title, share_passwords_prompt, share_passwords_confirm, "
                 "passwords_ready, nothing_shared, no_changes, groups_not_shared, passwords_not_shared, "
                 "passwords_partial, passwords_partial_macos_hint, passwords_unavailable"},
    {"sync.lan.error", "unreachable, local_network, pin_mismatch, not_paired, not_serving, busy, version, "
                       "interrupted, timeout, protocol, package_damaged, package_newer, already_running, "
                       "unavailable"},
    {"sync.password", "title, export_prompt, import_prompt, label, repeat, show, export_hint, "
                      "keychain_notice, too_short, mismatch, wrong"},
    {"sync.preview", "title, source, prompt, apply, skipped_not_selected, skipped_platform, skipped_unknown, "
                     "title_peer, source_peer"},
    {"sync.summary", "count"},
    {"terminal.dialog",
     "title, name_placeholder, name_label, category_label, protocol_label, host_placeholder, "
     "host_label, port_label, username_placeholder, username_label, ssh_key_label, "
     "ssh_key_placeholder, ssh_key_browse, ssh_key_file_title, ssh_key_file_filter"},
    {"terminal.manage", "title, prompt, add, connect, edit, delete, close"},
    {"terminal.protocol", "ssh, telnet"},
    {"volume", "eject_disc, eject_drive, unmount, format"},
}};

} // namespace qb::catalog_test
