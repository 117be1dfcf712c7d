INSERT INTO t (a, [b c]) VALUES ('It''s', 1.5e3, :p); -- x
DELETE FROM t /* y */ WHERE a<>.5